// Each kind of failure said once a source, its repeats counted in one closing line.
#include "PDSayings.h"

#include "PDFile.h"

#include <cstdio>

namespace
{

thread_local PDSayings* t_sayScope = nullptr;

} // namespace

bool PDSayings::First(const PDSaying& kind)
{
    for (Asked& a : m_asked)
        if (a.kind == &kind)
            return ++a.times == 1;
    m_asked.push_back({&kind, 1});
    return true;
}

void PDSayings::TellRepeats(const char* source)
{
    for (const Asked& a : m_asked)
        if (a.times > 1)
            std::fprintf(stderr, "... and %ld more %s (%s)\n", a.times - 1, a.kind->repeats,
                         source && *source ? source : "the text");
    m_asked.clear();
}

PDSayScope::PDSayScope(PDSayings& sayings) : m_outer(t_sayScope)
{
    t_sayScope = &sayings;
}

PDSayScope::~PDSayScope()
{
    t_sayScope = m_outer;
}

PDSayings* PDSayScope::Current()
{
    return t_sayScope;
}

bool PDSays(PDFile* file, const PDSaying& kind)
{
    PDSayings* sayings = file ? &file->m_said : PDSayScope::Current();
    return !sayings || sayings->First(kind);
}
