// The callees table with the real retrievers and assembly operations.
#include "assembly/assembly.h"
#include "retrieval/retrievers.h"
#include "shell/callees.h"
#include "shell/default_download.h"

// Every one of the table's twenty entries is filled here, so the order driver never skips a step
// for an empty entry. The assembly operations are the assembly library's own functions, named
// directly rather than through the shell_ wrappers.
Callees real_callees()
{
    Callees c;
    c.cipo = cipo_download;
    c.uspto = uspto_download;
    c.ipaustralia = ipaustralia_download;
    c.epoline = epoline_download;
    c.inpi = inpi_download;
    c.oepm = oepm_download;
    c.rupto = rupto_download;
    c.depatis = depatis_download;
    c.wipo = wipo_download;
    c.jpo = jpo_download;
    c.bns = bns_download;
    c.pubserver = pubserver_download;
    c.frbdoc = frbdoc_download;
    c.newespacenet = newespacenet_download;
    c.sipo = sipo_download;
    c.kipris = kipris_download;
    c.mt = mt_download;
    c.defaultRetriever = default_download;
    c.pdf2fp = pdf2fp;
    c.pdfnumpages = pdfnumpages;
    return c;
}
