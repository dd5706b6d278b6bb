// Stands in for a program the updater starts again: records its arguments in $QUELLIX_TEST_MARKER.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* marker = std::getenv("QUELLIX_TEST_MARKER");
    if (!marker)
        return 1;
    std::FILE* f = std::fopen(marker, "a");
    if (!f)
        return 1;
    std::fprintf(f, "new ran");
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, " %s", argv[i]);
    std::fprintf(f, "\n");
    std::fclose(f);
    return 0;
}
