// The library's output file goes through the replace step every layer shares: a temporary file beside
// the target, renamed over it only when complete, the target's mode and owner kept, a symbolic link
// kept and the file it names replaced.
#include "PDOutputTarget.h"

#include "base/replace.h"

#include <cerrno>
#include <cstdio>

int PDBeginReplace(const char* fileName, PDOutputTarget& target)
{
    target = PDOutputTarget();
    base::Replacement r;
    const base::Refusal refusal = base::look_at_target(fileName, r);
    if (refusal != base::Refusal::none) {
        const int reason = errno;
        if (refusal == base::Refusal::links)
            std::fprintf(stderr, "cannot follow the links of %s\n", fileName);
        else if (refusal == base::Refusal::not_regular)
            std::fprintf(stderr, "%s is not a regular file; not replaced\n", fileName);
        else if (refusal == base::Refusal::write_protected) // never removed to make room
            std::fprintf(stderr, "%s is write-protected; not replaced\n", fileName);
        errno = reason;
        return -1;
    }
    // A new file gets the mode the creation mask gives when the document is created.
    int fd = base::open_temporary(r, base::new_file_mode());
    if (fd < 0)
        return -1;
    target.path = r.target;
    target.temporary = r.temporary;
    target.replaces = r.replaces;
    return fd;
}

bool PDCommitReplace(const PDOutputTarget& target)
{
    base::Replacement r{target.path, target.temporary, target.replaces};
    return base::commit(r, -1, base::new_file_mode(), base::ModeRule::keep, base::Durability::when_replacing);
}
