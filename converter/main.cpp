// tifvert: the main sequence.
#include "programexit.h"
#include "tifvert.h"

#include <new>

namespace
{

// Opens the named file into t and records its name; when it cannot be opened, prints the caller's
// message, whose format takes the name once, and ends the run with status 1.
void open_input(TIFF& t, const std::string& name, const char* open_error)
{
    t.tiffile = std::fopen(name.c_str(), "rb");
    if (!t.tiffile) {
        std::printf(open_error, name.c_str());
        end_program(1);
    }
    t.tiffname = name;
}

int run(int argc, char** argv, TIFF& t, options& o, PDF*& p)
{
    PDF_info* info = PDF_get_info();
    optionhandler(argc, argv, o);
    info->Creator = o.commandstring;
    info->filename = o.pdfname;
    info->Producer = "PDF from the USPTO                 ";
    // PDF_open copies *info into the document, so info can be deleted right after.
    p = PDF_open(o.pdffile, info);
    delete info;
    o.pdffile = nullptr; // the kit owns it now

    if (!o.listfile) {
        for (const auto& name : o.inputs) {
            std::printf("Processing single file %s.\n", name.c_str());
            open_input(t, name, "Error: cannot open TIFF file %s");
            readtifffile(p, t, o);
        }
    } else {
        for (const auto& name : o.listnames) {
            open_input(t, name, "Error: cannot open TIFF file H%sH");
            std::printf("Processing %s.\n", name.c_str());
            readtifffile(p, t, o);
        }
        std::fclose(o.listfile);
        o.listfile = nullptr;
    }
    // PDF_close writes the trailer, closes the stream and deletes p; p is nulled so main's cleanup
    // neither closes nor frees it again, and only then is the temporary file put in place.
    PDF_close(p);
    p = nullptr;
    if (!output_commit(o.output))
        pdf_write_error(o.pdfname);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TIFF t;
    options o;
    PDF* p = nullptr;
    int status;
    output_remove_on_signals();
    try {
        status = run(argc, argv, t, o, p);
    } catch (const ProgramExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "PDFLIB: couldn't allocate memory in tifvert!\n");
        status = 99;
    }
    // An unfinished PDF is no file: the temporary one goes, and the file that was there stays.
    std::FILE* unfinished = p ? p->fp : o.pdffile;
    if (unfinished)
        std::fclose(unfinished);
    output_discard(o.output);
    PDF_free(p);
    return status;
}
