#pragma once
// Every retriever the order driver and the default retriever call. A retriever takes the number and the
// reference by reference and reports through the status line, the job log and the file it leaves; a
// lookup route returns the target path, or "" when it found nothing.
#include <string>

class Form1;

// National offices.
void cipo_download(Form1& f, std::string& patR, std::string& RefR);
void uspto_download(Form1& f, std::string& patR, std::string& RefR);
void ipaustralia_download(Form1& f, std::string& patR, std::string& RefR);
void epoline_download(Form1& f, std::string& patR, std::string& RefR);
void inpi_download(Form1& f, std::string& patR, std::string& RefR);
void depatis_download(Form1& f, std::string& patR, std::string& RefR, int& flag);
void oepm_download(Form1& f, std::string& patR, std::string& RefR);
void rupto_download(Form1& f, std::string& patR, std::string& RefR);

// Lookup services.
void wipo_download(Form1& f, std::string& patR, std::string& RefR);
void jpo_download(Form1& f, std::string& patR, std::string& RefR);
void pdfdoc_download(Form1& f, std::string& patR, std::string& RefR);
std::string bns_download(Form1& f, std::string& patR, const std::string& targetPath,
                         const std::string& tempPrefix);
std::string pubserver_download(Form1& f, std::string& patR, const std::string& targetPath,
                               const std::string& unused);
std::string frbdoc_download(Form1& f, std::string& patR, const std::string& targetPath,
                            const std::string& tempPrefix);
std::string newespacenet_download(Form1& f, std::string& patR, const std::string& targetPath,
                                  const std::string& tempPrefix);
// The certificate of correction of a US document after its first `cartificate_LastPage` pages; "" when
// there is none, and also when the search failed or one the image server lists did not come whole:
// `failed` then says so.
std::string uspto_cartificate(Form1& f, const std::string& cartificate_PN, int cartificate_LastPage,
                              bool* failed = nullptr);

// Page download engine: parallel (pp_download, pp_indexc) and one page at a time.
void pp_download(Form1& f, double pages, const std::string& urlBase, int slots, const std::string& filePrefix,
                 const std::string& targetPath, const std::string& label);
void pp_indexc(Form1& f, int Index);
void pages_download(Form1& f, double pages, const std::string& urlBase, int slots,
                    const std::string& filePrefix, const std::string& targetPath, const std::string& label);

// Fetches a program file ("tifvert.lib", "pressel.lib") into the program folder when it is missing.
void fetch_program_file(Form1& f, const std::string& fileName, const std::string& statusText);

// Asian offices and machine translation.
void sipo_download(Form1& f, std::string& patR, std::string& RefR);
void kipris_download(Form1& f, std::string& patR, std::string& RefR);
void mt_download(Form1& f, std::string& patR, std::string& RefR);
void cnmt_download(Form1& f, std::string& patR, std::string& RefR);
