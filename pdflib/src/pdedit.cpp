// Page editing on the objects a page copier holds, before the copier writes them.
#include "PDDict.h"
#include "PDFile.h"
#include "PDFontObject.h"
#include "PDLimits.h"
#include "PDPageCopier.h"
#include "PDValue.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{

// Removes the first element of an array that refers to number; true when one was removed.
bool RemoveRef(PDValue* array, int32_t number)
{
    // A null pointer or a value that is not an array is left untouched, so callers can pass a
    // missing /Kids straight from GetVal.
    if (!array || !array->IsArray())
        return false;
    PDValue* prev = nullptr;
    // prev trails el by one element, so unlinking can patch either the predecessor's link or, for
    // the first element, the array's head.
    for (PDValue* el = array->GetFirstEl(); el; prev = el, el = el->GetNext()) {
        if (!el->IsRef() || el->Number() != number)
            continue;
        PDValue* next = el->GetNext();
        if (prev)
            prev->SetNext(next);
        else
            array->SetFirstEl(next);
        el->SetNext(nullptr);
        delete el;
        // m_number holds the element count, as Append and InsertFirst keep it, so it drops by one
        // with each removal.
        --array->m_number;
        return true;
    }
    return false;
}

// Prepends in constant time. m_number is raised by one to keep the same element count that Append
// maintains.
void InsertFirst(PDValue* array, PDValue* el)
{
    el->SetNext(array->GetFirstEl());
    array->SetFirstEl(el);
    ++array->m_number;
}

// An integer gives its number directly. Any other value is read as decimal text with
// std::from_chars, which refuses a leading '+', so that sign is skipped first. Text that does not
// parse leaves 0: "+12.5" gives 12.5 and "abc" gives 0.
float NumberOf(const PDValue* v)
{
    if (v->IsInt())
        return static_cast<float>(v->Number());
    float x = 0;
    const char* p = v->Text().Data();
    const char* end = p + v->Text().Length();
    if (p < end && *p == '+')
        ++p;
    std::from_chars(p, end, x);
    return x;
}

} // namespace

// Adds a reference to objectNumber under keyNumber of this object's dictionary; mode 1 places it
// last and any other mode first. A missing entry becomes a one-element array, and an array is
// extended in place. A reference to an array object extends that object instead. A reference to
// anything else is replaced by a two-element array holding the old and the new reference, in the
// order mode asks for.
void PDFontObject::AddRef(int32_t keyNumber, int32_t objectNumber, int mode)
{
    PDDict* d = m_value ? m_value->GetDict() : nullptr;
    if (!d)
        return;
    PDValue* entry = d->GetVal(keyNumber);
    PDValue* array = nullptr;
    if (!entry) {
        PDValue* a = PDValue::NewArray();
        a->Append(PDValue::NewRef(objectNumber));
        d->SaveAttrVal(keyNumber, a);
        return;
    }
    if (entry->IsRef()) {
        PDFontObject* named = m_owner ? m_owner->GetObj(entry->Number()) : nullptr;
        if (named && named->m_value && named->m_value->IsArray()) {
            array = named->m_value;
        } else {
            PDValue* a = PDValue::NewArray();
            PDValue* old = PDValue::NewRef(entry->Number());
            PDValue* added = PDValue::NewRef(objectNumber);
            a->Append(mode == 1 ? old : added);
            a->Append(mode == 1 ? added : old);
            d->SaveAttrVal(keyNumber, a);
            return;
        }
    } else if (entry->IsArray()) {
        array = entry;
    } else {
        // An entry that is neither a reference nor an array is left as it is and nothing is added.
        std::fprintf(stderr, "Unexpected type encountered during AddEntry\n");
        return;
    }
    if (mode == 1)
        array->Append(PDValue::NewRef(objectNumber));
    else
        InsertFirst(array, PDValue::NewRef(objectNumber));
}

// An objectNumber of 0 asks the output file for a fresh number. The number used is returned, so
// the caller can write the content stream under it. Without an output file, 0 is passed on
// unchanged.
int32_t PDFontObject::AddContents(int mode, int32_t objectNumber)
{
    if (objectNumber == 0 && m_outFile)
        objectNumber = m_outFile->NewId();
    AddRef(eKeyContents, objectNumber, mode);
    return objectNumber;
}

// A parent linked in m_parentLink wins over the /Parent reference. A /Parent that names this
// object itself gives null, so walks upward cannot stall on a self-reference.
PDFontObject* PDFontObject::GetParent()
{
    if (m_parentLink)
        return m_parentLink;
    PDValue* parent = m_value ? m_value->GetVal(eKeyParent) : nullptr;
    if (!parent || !parent->IsRef() || !m_owner)
        return nullptr;
    PDFontObject* p = m_owner->GetObj(parent->Number());
    return p == this ? nullptr : p;
}

// A /Count held by reference is replaced in this dictionary by a copy of the named value. Later
// changes such as Prune's decrements then touch this node's own count. Only an integer is
// returned; anything else gives null.
PDValue* PDFontObject::GetCount()
{
    PDDict* d = m_value ? m_value->GetDict() : nullptr;
    if (!d)
        return nullptr;
    PDValue* count = d->GetVal(eKeyCount);
    if (count && count->IsRef()) {
        PDFontObject* named = m_owner ? m_owner->GetObj(count->Number()) : nullptr;
        if (!named || !named->m_value)
            return nullptr;
        count = d->SaveAttrVal(eKeyCount, PDValue::Copy(named->m_value));
    }
    return count && count->IsInt() ? count : nullptr;
}

// The result is cached in m_resources, so only the first call searches. The search looks at this
// object and then its ancestors, at most kMaxPageTreeDepth + 1 levels, and the first /Resources
// found is used, whether it is the page's own or inherited.
PDValue* PDFontObject::GetResources()
{
    if (m_resources)
        return m_resources;
    if (!m_value || !m_value->IsDict()) {
        std::fprintf(stderr, "no dictionary found on page object\n");
        return nullptr;
    }
    PDFontObject* level = this;
    PDValue* res = nullptr;
    for (int depth = 0; level && depth <= kMaxPageTreeDepth; ++depth) {
        res = level->m_value ? level->m_value->GetVal(eKeyResources) : nullptr;
        if (res)
            break;
        // The climb stops at a level that has neither a /Parent entry nor a linked parent, since
        // GetParent would give null there.
        if (!level->m_value || (!level->m_value->GetVal(eKeyParent) && !level->m_parentLink))
            break;
        level = level->GetParent();
    }
    // A page without resources, its own or inherited, gets its own for what is added to it.
    if (!res) {
        res = m_value->GetDict()->SaveAttrVal(eKeyResources, PDValue::NewDict());
        m_resources = res;
        return res;
    }
    // A reference is followed to the dictionary it names. A non-dictionary result becomes null,
    // and that null is cached too, so the search is not repeated.
    if (res->IsRef()) {
        PDFontObject* named = m_owner ? m_owner->GetObj(res->Number()) : nullptr;
        res = named && named->m_value && named->m_value->IsDict() ? named->m_value : nullptr;
    } else if (!res->IsDict()) {
        res = nullptr;
    }
    m_resources = res;
    return res;
}

// Adds name under categoryKey of the page's resources. A nonzero objectNumber makes name a
// dictionary key referring to that object; 0 makes name a text element of an array. A name already
// present leaves everything unchanged, and a category that is missing is created as a dictionary
// or an array to match.
void PDFontObject::AddResource(int32_t categoryKey, const char* name, int32_t objectNumber)
{
    PDValue* res = GetResources();
    if (!res || !name)
        return;
    PDDict* d = res->GetDict();
    PDValue* entry = d->GetVal(categoryKey);
    if (!entry)
        entry = d->SaveAttrVal(categoryKey, objectNumber ? PDValue::NewDict() : PDValue::NewArray());
    if (entry->IsRef()) {
        int32_t n = entry->Number();
        PDFontObject* named = m_owner ? m_owner->GetObj(n) : nullptr;
        if (!named || !named->m_value)
            return;
        m_owner->SetOnHold(n);
        entry = named->m_value;
    }
    if (entry->IsDict()) {
        PDDict* cat = entry->GetDict();
        PDValue* v = nullptr;
        const char* key = nullptr;
        // Entries are scanned by name in stored order. A duplicate returns before the kind checks
        // below, so re-adding an existing name is never an error.
        for (int32_t i = 0; cat->GetEntry(i, v, key); ++i)
            if (key && std::strcmp(key, name) == 0)
                return;
        if (objectNumber == 0) {
            std::fprintf(stderr, "dictionary expected for /Resources\n");
            return;
        }
        // AddKey returns -1 once the dictionary holds kMaxDictKeys keys; in that case nothing is
        // stored.
        int32_t k = cat->AddKey(name);
        if (k >= 0)
            cat->SaveAttrVal(k, PDValue::NewRef(objectNumber));
    } else if (entry->IsArray()) {
        for (PDValue* el = entry->GetFirstEl(); el; el = el->GetNext())
            if (el->IsText() && el->Text().Equals(name))
                return;
        if (objectNumber != 0) {
            std::fprintf(stderr, "AddResource: null id expected for array type resource entry\n");
            return;
        }
        entry->Append(PDValue::NewText(name));
    } else {
        std::fprintf(stderr, "AddResource: resource entry must be dictionary or array\n");
    }
}

// Fills box from the first /CropBox, or else /MediaBox, found on this object or its ancestors. At
// most four elements are read, and entries of box without a matching element keep what the caller
// put there. A level that is not a dictionary, or a box that is not an array, ends the search and
// leaves box unchanged.
void PDFontObject::GetMediaBox(float box[4])
{
    PDFontObject* level = this;
    for (int depth = 0; level && depth <= kMaxPageTreeDepth; ++depth, level = level->GetParent()) {
        PDValue* v = level->m_value;
        if (!v || !v->IsDict())
            return;
        PDValue* b = v->Find("/CropBox");
        if (!b)
            b = v->GetVal(eKeyMediaBox);
        if (!b)
            continue;
        if (!b->IsArray())
            return;
        int i = 0;
        for (PDValue* el = b->GetFirstEl(); el && i < 4; el = el->GetNext(), ++i)
            box[i] = NumberOf(el);
        return;
    }
}

// Walks up from this node, lowering each /Count by pageCount and removing kidNumber from its
// /Kids. A node whose count reaches 0 is then removed from its own parent on the next pass.
// Example: removing one page whose parent has /Count 1 leaves that parent at 0, so the parent's
// number becomes the kid to drop one level up. Once a count stays above 0, kidNumber is reset to 0
// and only counts are lowered further up.
void PDFontObject::Prune(int32_t kidNumber, int32_t pageCount)
{
    PDFontObject* node = this;
    for (int depth = 0; node && depth <= kMaxPageTreeDepth; ++depth) {
        PDValue* count = node->GetCount();
        if (!count)
            return;
        // A count that is already 0 or below is not lowered, so it never goes negative here.
        if (pageCount > 0 && count->Number() > 0)
            count->m_number -= pageCount;
        if (kidNumber)
            RemoveRef(node->m_value->GetVal(eKeyKids), kidNumber);
        if (count->Number() == 0) {
            if (!node->m_parentLink) {
                std::fprintf(stderr, "top /Pages to be removed\n");
                return;
            }
            kidNumber = node->m_number;
            node = node->m_parentLink;
            continue;
        }
        // With a pageCount of 0 only the kid was removed, so the counts above need no change.
        if (pageCount == 0 || !node->m_parentLink)
            return;
        node = node->m_parentLink;
        kidNumber = 0;
    }
}
