#pragma once

// Numbers of the keywords that frame indirect objects.
class PDIdent
{
  public:
    enum Id { eObj = 0, eEndobj = 1, eStream = 2, eEndstream = 3, eOther = 4 };
    static Id Convert(const char* text);
};
