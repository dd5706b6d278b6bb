// Each kind of failure said once a source, its repeats counted in one closing line.
#include "PDSayings.h"

#include "PDFile.h"
#include "PDLimits.h"

#include <cstdio>
#include <string>

namespace
{

// Sayings PDSays falls back to when given no file; one per thread, nested by PDSayScope.
thread_local PDSayings* t_sayScope = nullptr;

} // namespace

bool PDSayings::First(const PDSaying& kind)
{
    // Counts the kinds already said aloud; once kMaxKindsSaid are, a new kind is only recorded, to
    // be summed up by TellRepeats.
    long said = 0;
    for (Asked& a : m_asked) {
        if (a.kind == &kind) {
            ++a.times;
            return false;
        }
        said += a.said ? 1 : 0;
    }
    const bool say = said < kMaxKindsSaid;
    m_asked.push_back({&kind, 1, say});
    return say;
}

void PDSayings::TellRepeats(const char* source)
{
    std::string line;
    auto add = [&line](long times, const std::string& what) {
        line.append(line.empty() ? "" : ", ").append(std::to_string(times)).append(what);
    };
    long otherKinds = 0, otherTimes = 0;
    for (const Asked& a : m_asked) {
        if (!a.said) {
            ++otherKinds;
            otherTimes += a.times;
        } else if (a.times > 1) {
            // A said kind was told once already, so 3 times gives "2 more" of it.
            add(a.times - 1, std::string(" more ") + a.kind->repeats);
        }
    }
    if (otherKinds > 0)
        add(otherTimes, " failures of " + std::to_string(otherKinds) +
                            (otherKinds == 1 ? " other kind" : " other kinds"));
    if (!line.empty())
        std::fprintf(stderr, "... and %s (%s)\n", line.c_str(), source && *source ? source : "the text");
    // Clearing lets each kind be said again for the next source.
    m_asked.clear();
}

PDSayScope::PDSayScope(PDSayings& sayings) : m_outer(t_sayScope)
{
    t_sayScope = &sayings;
}

PDSayScope::~PDSayScope()
{
    // Restores the outer scope, so nested scopes must end innermost first.
    t_sayScope = m_outer;
}

PDSayings* PDSayScope::Current()
{
    return t_sayScope;
}

bool PDSays(PDFile* file, const PDSaying& kind)
{
    PDSayings* sayings = file ? &file->m_said : PDSayScope::Current();
    // Without any sayings in scope every kind is said each time.
    return !sayings || sayings->First(kind);
}
