// tifvert: CCITT Group 4 TIFF images to a PDF file with one page per image file directory.
#pragma once

#include "outfile.h"
#include "pdfkit.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The creator label: a blank, the product's web name and two blanks.
inline constexpr const char* creator_label = " tessarindle.com  ";
inline constexpr std::size_t commandstring_max = 999;

// The options, filled by optionhandler.
struct options {
    std::FILE* pdffile = nullptr;
    std::FILE* listfile = nullptr;
    std::string listname;
    std::string commandstring;
    int32_t stretch = 1; // 1 stretched to the page times final_scale, 2 fitted, 0 own size
    int32_t flip = 1;
    int32_t fixedpapersize = 1;
    float bottom = -1.0f; // negative: centred vertically
    std::string pdfname;
    float final_scale = 1.0f;
    float paperheight = 842, paperwidth = 595;
    float crop[4] = {0, 0, 0, 0}; // left, bottom, right, top
    int32_t repetitions = 1;
    int32_t runs = 0;
    std::vector<std::string> inputs;    // input names from the command line, patterns expanded
    std::vector<std::string> listnames; // the list file's names, read before anything is written
    OutputFile output;                  // where pdffile is written until the conversion is complete
};

// The TIFF file being read.
struct TIFF {
    std::FILE* tiffile = nullptr;
    uint8_t byteorder = 2; // 2 little-endian ("I"), 1 big-endian ("M")
    uint8_t compressionfillorder = 1;
    int32_t compression = 0;
    int32_t resolutionunit = 1;
    double xresolution = 1.0, yresolution = 1.0; // 0 when the file's value has a zero part
    uint32_t imagewidth = 0, imageheight = 0;
    uint32_t thispagedatastart = 0;
    uint32_t thispagedataend = 0;
    uint32_t nextpageifdoffset = 0;
    // What the checks of a hostile file need besides.
    std::string tiffname;
    uint64_t filesize = 0;
    uint32_t stripcount = 0;                               // entries of StripOffsets
    uint32_t stripbytecount = 0;                           // StripByteCounts, 0 when absent
    int32_t photometric = 0;                               // 0 min-is-white, 1 min-is-black
    uint32_t xrational[2] = {1, 1}, yrational[2] = {1, 1}; // as the file gives them, for the message
    std::vector<uint32_t> directories;                     // offsets of the directories read, in order
    // The reader's own position and a block of the file read ahead, so that a directory costs no call
    // of the kernel.
    uint64_t position = 0;
    std::unique_ptr<unsigned char[]> block;
    uint64_t block_start = 0;
    std::size_t block_fill = 0;
};

// Command line (options.cpp): returns the index of the first non-option argument.
int optionhandler(int argc, char** argv, options& o);

// Help texts (usage.cpp): both end the program with exit status 1.
[[noreturn]] void usage();
[[noreturn]] void helpme();

// TIFF reader (read.cpp).
void readtifffile(PDF* p, TIFF& t, options& o);
void readtiffpage(PDF* p, TIFF& t, options& o);
uint32_t GetLong(TIFF& t);
uint16_t GetInt(TIFF& t);
float resolutionfactor(const TIFF& t);
// Ends the program when a resolution the page size needs has a zero part.
void require_resolution(const TIFF& t);
void handle_fancy_options(PDF* p, TIFF& t, options& o);
int flippit(PDF* p, const TIFF& t, const options& o);

// Page output (page.cpp).
void C4_put_image(PDF* p, TIFF& t, options& o);
void C4_execute_image(PDF* p, TIFF& t, options& o);
void C4_PDF_end_page(PDF* p, const float crop[4]);

// The derived output name: the file name's extension replaced by "pdf", folders untouched.
std::string derived_pdf_name(const std::string& input);
