#include "shell/default_download.h"

#include "shell/form1.h"

void default_download(Form1& f, std::string& patR, std::string& RefR) {
    (void)f;
    (void)patR;
    (void)RefR;
}
