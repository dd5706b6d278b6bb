// The converter and the re-compression tool: started with an argument vector and waited for. Their
// only result is the file they write.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assembly/assembly.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window_services.h"

namespace
{

// The program's file name, without its folder: how the diagnostics name it.
std::string file_name_of(const std::string& program)
{
    const std::size_t slash = program.find_last_of("/\\");
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

// The child's exit status; -1 when it could not be started or did not exit.
int run_and_wait(WindowServices& w, const std::string& program, const std::vector<std::string>& args)
{
    // What a child says is for the program's diagnostics, not for the streams a script reads; each kind
    // of line once, however often the child repeats it.
    ChildDiagnostics said(file_name_of(program));
    const pid_t pid = start_program(program, args, said.output());
    said.started();
    if (pid <= 0)
        return -1;
    w.processEvents();
    // The child may run for long (a large scan) or hang; the window keeps serving its events meanwhile,
    // so it repaints and Cancel Job and the close box work. A short poll keeps quick children quick.
    using clock = std::chrono::steady_clock;
    auto served = clock::now();
    int status = 0;
    while (!program_ended(pid, status)) {
        said.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (clock::now() - served >= std::chrono::milliseconds(40)) {
            w.processEvents();
            served = clock::now();
        }
    }
    said.finish();
    return status;
}

} // namespace

void tif2pdf(WindowServices& w, const std::string& Tif_To_Pdf_As, const std::string& Tif_Source_Path,
             const std::string& program_name)
{
    const int status =
        run_and_wait(w, program_name, {"-o", native_path(Tif_To_Pdf_As), native_path(Tif_Source_Path)});
    // The converter ends with 1 when it cannot write its output (its own line gives the system's reason);
    // with a page image in place and these options, nothing else ends it so.
    if (status == 1 && file_exists(Tif_Source_Path) && !file_exists(Tif_To_Pdf_As))
        note_write_failure(Tif_To_Pdf_As, 0);
}

void CNtif(WindowServices& w, const std::string& Tif_output, const std::string& Tif_Source_Path,
           const std::string& program_name)
{
    // The tool takes the input first and the output second.
    run_and_wait(w, program_name,
                 {"-r", "10000", "-c", "g4", native_path(Tif_Source_Path), native_path(Tif_output)});
}
