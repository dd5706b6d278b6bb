// The converter and the re-compression tool: started with an argument vector and waited for. Their
// only result is the file they write.
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window_services.h"

namespace
{

void run_and_wait(WindowServices& w, const std::string& program, const std::vector<std::string>& args)
{
    const pid_t pid = start_program(program, args);
    if (pid <= 0)
        return;
    w.processEvents();
    // The window processes no events while the child runs.
    wait_program(pid);
}

} // namespace

void tif2pdf(WindowServices& w, const std::string& Tif_To_Pdf_As, const std::string& Tif_Source_Path,
             const std::string& program_name)
{
    run_and_wait(w, program_name, {"-o", native_path(Tif_To_Pdf_As), native_path(Tif_Source_Path)});
}

void CNtif(WindowServices& w, const std::string& Tif_output, const std::string& Tif_Source_Path,
           const std::string& program_name)
{
    // The tool takes the input first and the output second.
    run_and_wait(w, program_name,
                 {"-r", "10000", "-c", "g4", native_path(Tif_Source_Path), native_path(Tif_output)});
}
