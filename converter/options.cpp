// The command line: options, list file, output file and the derived output name.
#include "programexit.h"
#include "tifvert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <glob.h>
#include <sys/stat.h>

namespace
{

enum long_option_value { opt_nostretch = 1000, opt_lockstretch, opt_noflip };

const struct option long_options[] = {
    {"nostretch", no_argument, nullptr, opt_nostretch},
    {"lockstretch", no_argument, nullptr, opt_lockstretch},
    {"noflip", no_argument, nullptr, opt_noflip},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void command_line_error(const char* text)
{
    std::fputs(text, stderr);
    end_program(1);
}

void record(options& o, const std::string& text)
{
    o.commandstring += text;
    if (o.commandstring.size() > commandstring_max)
        o.commandstring.resize(commandstring_max);
}

void record_option(options& o, int c, const char* arg)
{
    switch (c) {
    case opt_nostretch:
        record(o, " --nostretch");
        return;
    case opt_lockstretch:
        record(o, " --lockstretch");
        return;
    case opt_noflip:
        record(o, " --noflip");
        return;
    case 'o':
    case 'l':
    case 'h':
        return;
    default:
        break;
    }
    bool known = c > 0 && c < 128 && std::strchr("abrscnp", c);
    std::string prefix = {' ', '-', known ? static_cast<char>(c) : '?', ' '};
    record(o, prefix + (known && arg ? arg : ""));
}

// The output is only looked at here; its temporary file is made once nothing can refuse the run, and
// put in place only when the conversion is complete (main).
bool prepare_output(options& o, const std::string& name)
{
    o.pdfname = name;
    return output_prepare(o.output, name);
}

[[noreturn]] void cannot_open_output(const options& o, bool derived)
{
    std::fprintf(stderr, "Error: cannot open output file %s.\n", o.pdfname.c_str());
    if (derived)
        usage();
    end_program(1);
}

void set_paper(options& o, const char* arg)
{
    if (std::strcmp(arg, "B5") == 0) {
        o.paperwidth = 501;
        o.paperheight = 709;
        return;
    }
    if (std::strcmp(arg, "l") == 0) {
        o.paperwidth = 612;
        o.paperheight = 792;
        return;
    }
    if (std::strcmp(arg, "o") == 0) {
        o.fixedpapersize = 0;
        return;
    }
    const char* x = std::strchr(arg, 'x');
    std::string wtext = x ? std::string(arg, x) : std::string(arg);
    float w = static_cast<float>(std::atof(wtext.c_str()));
    float h = x ? static_cast<float>(std::atof(x + 1)) : 0.0f;
    // Sides that PDF readers refuse are as invalid as sides of 0.
    if (!(w > 0) || !(h > 0) || !pdf_page_side_fits(w) || !pdf_page_side_fits(h)) {
        std::fprintf(stderr, "Error: paper format (width: %f, height %f) invalid", w, h);
        end_program(1);
    }
    if (h < w)
        command_line_error(
            "Error: paper width must be less or equal to paper height (landscape orientation is automatic)");
    o.paperwidth = w;
    o.paperheight = h;
}

void set_crop(options& o, const char* arg)
{
    float values[4] = {0, 0, 0, 0};
    const char* piece = arg;
    for (int i = 0; i < 4 && piece; ++i) {
        const char* x = std::strchr(piece, 'x');
        std::string text = x ? std::string(piece, x) : std::string(piece);
        values[i] = static_cast<float>(std::atof(text.c_str()));
        piece = x ? x + 1 : nullptr;
    }
    for (float v : values)
        if (!(v >= 0))
            command_line_error("Error: crop values must be >= 0");
    // Each number of the crop box must stay one that PDF readers take, as a scale's must.
    for (float v : values)
        if (!(static_cast<double>(v) <= PDF_MAX_NUMBER)) {
            std::fprintf(stderr, "Error: crop value %g invalid\n", static_cast<double>(v));
            end_program(1);
        }
    std::memcpy(o.crop, values, sizeof values);
}

bool has_wildcard(const std::string& name)
{
    return name.find_first_of("*?[") != std::string::npos;
}

bool exists(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

// The shell expands patterns; a pattern reaches here only when the shell did not match it, or
// when it was quoted. A file of that literal name always wins.
void add_input(options& o, const std::string& name)
{
    if (!has_wildcard(name) || exists(name)) {
        o.inputs.push_back(name);
        return;
    }
    glob_t matches{};
    if (::glob(name.c_str(), GLOB_NOCHECK, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i)
            o.inputs.emplace_back(matches.gl_pathv[i]);
    } else {
        o.inputs.push_back(name);
    }
    ::globfree(&matches);
}

// The next name of a list file: a run of bytes above 0x20; an empty text at its end.
std::string next_list_name(std::FILE* list)
{
    std::string name;
    int c;
    while ((c = std::fgetc(list)) != EOF && static_cast<unsigned char>(c) <= 0x20) {
    }
    while (c != EOF && static_cast<unsigned char>(c) > 0x20) {
        name += static_cast<char>(c);
        c = std::fgetc(list);
    }
    return name;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void would_replace(const options& o, const char* kind, const std::string& name)
{
    std::fprintf(stderr, "Error: output file %s would replace the %s file %s.\n", o.pdfname.c_str(), kind,
                 name.c_str());
    end_program(1);
}

// An output that is one of the files named as input (by any name, through links or not) would be
// destroyed by the conversion that reads it, so the run ends before a page is written. With a list the
// names on the command line are not converted, yet the user named them as inputs too.
void refuse_output_on_an_input(const options& o)
{
    std::vector<const std::string*> inputs;
    for (const auto* names : {&o.inputs, &o.listnames})
        for (const auto& name : *names)
            inputs.push_back(&name);
    for (const auto* name : inputs)
        if (*name == o.pdfname)
            would_replace(o, "input", *name);
    struct stat output {
    };
    if (::stat(output_target(o.output).c_str(), &output) != 0)
        return; // a new file replaces nothing
    struct stat input {
    };
    if (o.listfile && ::fstat(fileno(o.listfile), &input) == 0 && same_file(input, output))
        would_replace(o, "list", o.listname);
    for (const auto* name : inputs)
        if (::stat(name->c_str(), &input) == 0 && same_file(input, output))
            would_replace(o, "input", *name);
}

} // namespace

std::string derived_pdf_name(const std::string& input)
{
    std::size_t slash = input.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = input.find('.', base);
    if (dot == std::string::npos)
        return input + ".pdf";
    return input.substr(0, dot + 1) + "pdf";
}

int optionhandler(int argc, char** argv, options& o)
{
    o.commandstring = creator_label;
    bool have_output = false, have_list = false;
    optind = 0; // full re-initialisation of getopt, also when called a second time
    int c;
    while ((c = getopt_long(argc, argv, "ao:b:r:s:hc:n:l:p:", long_options, nullptr)) != -1) {
        record_option(o, c, optarg);
        switch (c) {
        case 'o':
            if (!prepare_output(o, optarg))
                cannot_open_output(o, false);
            have_output = true;
            break;
        case 'l':
            if (o.listfile)
                std::fclose(o.listfile);
            o.listfile = std::fopen(optarg, "rb");
            if (!o.listfile)
                command_line_error("Error: cannot open list file\n");
            o.listname = optarg;
            have_list = true;
            break;
        case 'p':
            set_paper(o, optarg);
            break;
        case 's': {
            float scale = static_cast<float>(std::atof(optarg));
            if (scale == 0)
                command_line_error("Error: scale must not be 0.0\n");
            // The image drawn on the largest page, and so every number of its placement, must stay a
            // number PDF readers take; the product is the one the placement computes.
            if (!(std::fabs(scale * static_cast<float>(PDF_MAX_PAGE_SIDE)) <= PDF_MAX_NUMBER)) {
                std::fprintf(stderr, "Error: scale %g invalid\n", static_cast<double>(scale));
                end_program(1);
            }
            o.final_scale = scale;
            break;
        }
        case 'c':
            set_crop(o, optarg);
            break;
        case 'b': {
            int bottom = std::atoi(optarg);
            if (bottom < 0)
                command_line_error("Error: bottom must not be less than 0\n");
            if (bottom > o.paperheight)
                command_line_error("Error: Bottom higher than page height");
            o.bottom = static_cast<float>(bottom);
            break;
        }
        case 'r': {
            int repetitions = std::atoi(optarg);
            if (repetitions < 1)
                command_line_error("Error: repetitions must not be less than 1\n");
            o.repetitions = repetitions;
            break;
        }
        case 'h':
            helpme();
        case opt_nostretch:
            o.stretch = 0;
            break;
        case opt_lockstretch:
            o.stretch = 2;
            break;
        case opt_noflip:
            o.flip = 0;
            break;
        default:
            break; // -a, -n and what getopt_long refused: recorded only
        }
    }

    for (int i = optind; i < argc; ++i)
        add_input(o, argv[i]);

    if (o.inputs.empty() && !have_list) {
        std::fputs("Error: no image files given.\n", stderr);
        usage();
    }
    if (!have_output && have_list) {
        std::fputs("Error: no output file given (-o is needed with -l).\n", stderr);
        usage();
    }
    if (!have_output && !prepare_output(o, derived_pdf_name(o.inputs.front())))
        cannot_open_output(o, true);
    if (have_list)
        for (std::string name; !(name = next_list_name(o.listfile)).empty();)
            o.listnames.push_back(name);
    refuse_output_on_an_input(o);
    o.pdffile = output_open(o.output);
    if (!o.pdffile)
        cannot_open_output(o, !have_output);
    return optind;
}
