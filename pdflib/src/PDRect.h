#pragma once

class PDFile;

// A box of four reals: lower left x and y, upper right x and y.
class PDRect
{
  public:
    // "[" the four numbers "]" as tokens.
    static int Write(PDFile& file, const float box[4]);
};
