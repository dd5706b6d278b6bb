#pragma once

class PDFile;

// An object an output file writes when it is finished, before its page tree.
class PDExtraObject
{
  public:
    virtual ~PDExtraObject() = default;
    virtual void Write(PDFile& file) = 0;
};
