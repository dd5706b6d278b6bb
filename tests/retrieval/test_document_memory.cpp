// The check of a stored document when memory runs out: an allocation refused anywhere inside it means
// the file is not known to be whole, never the end of the program, and never a page count it did not
// read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "fixtures.h"
#include "national_env.h"
#include "retrieval/national/document_check.h"

namespace
{

// Allocations of this thread left before one is refused; below 0 none is.
thread_local long t_allocationsLeft = -1;
thread_local bool t_refused = false;

} // namespace

void* operator new(std::size_t size)
{
    if (t_allocationsLeft == 0) {
        t_allocationsLeft = -1;
        t_refused = true;
        throw std::bad_alloc();
    }
    if (t_allocationsLeft > 0)
        --t_allocationsLeft;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

TEST(DocumentMemory, AnAllocationRefusedAnywhereInTheCheckLeavesTheFileNotKnownWhole)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const struct {
        const char* what;
        std::string pdf;
        int pages;
    } files[] = {
        {"three pages", tsupport::text_pdf("Three", 3), 3},
        {"an update over the pages", tsupport::stream_title_update_pdf(), 2},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/M.pdf", f.pdf));
        ASSERT_EQ(skeleton::readable_pages("c:\\pdf\\M.pdf"), f.pages);
        long refusals = 0;
        for (long n = 0;; ++n) {
            t_refused = false;
            t_allocationsLeft = n;
            const int pages = skeleton::readable_pages("c:\\pdf\\M.pdf");
            t_allocationsLeft = -1;
            if (!t_refused)
                break;
            ++refusals;
            // A refusal that the library took in its stride may still leave the whole count.
            EXPECT_TRUE(pages == 0 || pages == f.pages) << "allocation " << n << " refused: " << pages;
        }
        EXPECT_GT(refusals, 10) << "the check allocates as it reads";
        EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/M.pdf"), f.pdf);
    }
}

} // namespace
