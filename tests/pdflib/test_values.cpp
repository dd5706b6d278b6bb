// Values, dictionaries with fixed keys, pointer arrays, strings and the block pool.
#include "PDArr.h"
#include "PDBlockPool.h"
#include "PDDict.h"
#include "PDString.h"
#include "PDValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Checks the value model of the PDF library. PDDict maps key numbers to values: 17 predefined
// names sit at numbers 0 to 16, own names are added from 17 upward, and entries are listed in the
// order they were first stored. PDValue holds numbers, text, references, arrays and dictionaries,
// with array elements chained by GetNext. PDString, PDArr and PDBlockPool are checked on growth
// and edge cases. Keys walks a dictionary's entries by index until GetEntry reports false, and
// Ints builds an integer array, so tests can compare whole contents at once.
std::vector<std::string> Keys(const PDDict& d)
{
    std::vector<std::string> keys;
    PDValue* v = nullptr;
    const char* name = nullptr;
    for (int32_t i = 0; d.GetEntry(i, v, name); ++i)
        keys.push_back(name);
    return keys;
}

PDValue* Ints(std::initializer_list<int32_t> items)
{
    PDValue* arr = PDValue::NewArray();
    for (int32_t n : items)
        arr->Append(PDValue::NewInt(n));
    return arr;
}

} // namespace

TEST(Dict, PredefinedKeysAndOwnKeys)
{
    PDDict d;
    EXPECT_EQ(d.Find("/Type"), nullptr);
    // /Type is predefined number 5, so adding it returns that number instead of a new one;
    // /BaseFont is the first own name and gets 17, and adding it again returns the same 17.
    EXPECT_EQ(d.AddKey("/Type"), 5);
    EXPECT_EQ(d.AddKey("/BaseFont"), 17);
    EXPECT_EQ(d.AddKey("/BaseFont"), 17);
    EXPECT_STREQ(d.GetKeyName(eKeyProcSet), "/ProcSet");
    EXPECT_STREQ(d.GetKeyName(17), "/BaseFont");
    // Capacity() is one past the highest usable key number, so no name is found there.
    EXPECT_EQ(d.GetKeyName(d.Capacity()), nullptr);
    const char* expected[] = {"/Length",   "/Pages",     "/Outlines", "/Kids",     "/Parent", "/Type",
                              "/Count",    "/Resources", "/Dest",     "/Contents", "/Annots", "/Font",
                              "/MediaBox", "/XObject",   "/Filter",   "/Name",     "/ProcSet"};
    // Each predefined name maps back to its index, so the order of this table is part of what
    // callers rely on.
    for (int32_t i = 0; i < 17; ++i)
        EXPECT_EQ(d.AddKey(expected[i]), i) << expected[i];
    // A key that exists without a value is not found.
    EXPECT_EQ(d.Find("/BaseFont"), nullptr);
}

TEST(Dict, EleventhOwnKeyGrowsTables)
{
    PDDict d;
    for (int i = 0; i < 10; ++i)
        d.AddKey(("/K" + std::to_string(i)).c_str());
    // Ten own names fill the first table: 17 predefined plus 10 own gives a capacity of 27.
    EXPECT_EQ(d.Capacity(), 27);
    EXPECT_EQ(d.AddKey("/K10"), 27);
    // The eleventh own name gets 27 and grows the tables by ten slots, to 37.
    EXPECT_EQ(d.Capacity(), 37);
    // The new slot takes a value like any other, and Find reaches it by name.
    d.SaveAttrVal(27, PDValue::NewInt(4));
    EXPECT_EQ(d.Find("/K10")->Number(), 4);
}

TEST(Dict, KeyNamesOfEveryLengthKeepTheirBytes)
{
    // Short names share the dictionary's own room until it is full; longer ones and later ones get
    // their own allocation; the tables grow twice on the way.
    const size_t lengths[] = {2, 9, 40, 63, 64, 126, 127, 128, 300, 3, 5};
    PDDict d;
    std::vector<std::string> names;
    for (int i = 0; i < 28; ++i) {
        // Each name is '/', the index and '_', padded with one letter to a length from the cycle
        // of 11; for example, i = 2 gives '/2_' padded with 'c' to 40 bytes.
        std::string name = "/" + std::to_string(i) + "_";
        name.resize(std::max(name.size(), lengths[i % std::size(lengths)]), static_cast<char>('a' + i % 26));
        names.push_back(name);
        const int32_t key = d.AddKey(name.c_str(), static_cast<int32_t>(name.size()));
        ASSERT_EQ(key, eKeyPredefined + i) << name;
        d.SaveAttrVal(key, PDValue::NewInt(i));
    }
    // 28 own names need 17 + 28 = 45 slots; growing by ten twice from 27 gives 47.
    EXPECT_EQ(d.Capacity(), 47);
    // Entries come back in the order stored, each name byte for byte.
    EXPECT_EQ(Keys(d), names);
    for (int i = 0; i < 28; ++i) {
        // Adding a known name again finds it rather than giving it a new number.
        EXPECT_EQ(d.AddKey(names[i].c_str()), eKeyPredefined + i) << names[i];
        ASSERT_NE(d.Find(names[i].c_str()), nullptr) << names[i];
        EXPECT_EQ(d.Find(names[i].c_str())->Number(), i);
        EXPECT_EQ(d.GetKeyName(eKeyPredefined + i), names[i]);
    }
    // A value stored under a number no name was given is listed without a name.
    d.SaveAttrVal(d.KeyCount(), PDValue::NewInt(99));
    PDValue* v = nullptr;
    // Primed with a non-null pointer so the check below proves GetEntry overwrote it with nullptr.
    const char* name = "unset";
    // The value stored under KeyCount() is the 29th entry, index 28.
    ASSERT_TRUE(d.GetEntry(28, v, name));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(d.GetKeyName(d.KeyCount()), nullptr);
}

TEST(Dict, InsertionOrderAndReplacement)
{
    PDDict d;
    d.SaveAttrVal(eKeyType, PDValue::NewText("/Page"));
    d.SaveAttrVal(eKeyLength, PDValue::NewInt(3));
    // Storing /Type a second time replaces its value but keeps its first position, ahead of
    // /Length.
    d.SaveAttrVal(eKeyType, PDValue::NewText("/Pages"));
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"/Type", "/Length"}));
    EXPECT_TRUE(d.Find("/Type")->Text().Equals("/Pages"));
    EXPECT_EQ(d.EntryCount(), 2);
    PDValue* v = nullptr;
    const char* name = nullptr;
    // Index 2 is one past the last of the two entries, so GetEntry reports false.
    EXPECT_FALSE(d.GetEntry(2, v, name));
    int32_t key = -1;
    // GetEntryIdx gives the key number of an entry instead of its name.
    ASSERT_TRUE(d.GetEntryIdx(1, v, key));
    EXPECT_EQ(key, eKeyLength);
}

TEST(Dict, StoringOutsideTheTablesIsRefused)
{
    PDDict d;
    PDValue* v = PDValue::NewInt(1);
    testing::internal::CaptureStderr();
    // Capacity() is the first number outside the tables; the store is refused with a message on
    // stderr and nothing is added.
    d.SaveAttrVal(d.Capacity(), v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SaveAttrVal: internal error\n");
    EXPECT_EQ(d.EntryCount(), 0);
    // The test frees the refused value itself.
    delete v;
}

TEST(Value, AppendCountsElements)
{
    PDValue* arr = PDValue::NewArray();
    arr->Append(PDValue::NewInt(1));
    // Number() of an array is its element count, kept up to date by Append.
    EXPECT_EQ(arr->Number(), 1);
    arr->Append(PDValue::NewInt(2));
    arr->Append(PDValue::NewArray());
    // A nested array counts as one element, whatever it holds.
    EXPECT_EQ(arr->Number(), 3);
    delete arr;
}

TEST(Value, DeepCopyOfNestedArrayFollowsTheLinkRule)
{
    PDValue* outer = PDValue::NewArray();
    outer->Append(Ints({1, 2}));
    outer->Append(PDValue::NewInt(3));
    // The original is deleted before the copy is examined, so every node checked below must belong
    // to the copy.
    PDValue* copy = PDValue::Copy(outer);
    delete outer;
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->IsArray());
    EXPECT_EQ(copy->Number(), 2);
    // Elements are chained through GetNext: the copy's first element is the inner array [1 2], and
    // its next is the integer 3.
    PDValue* first = copy->GetFirstEl();
    ASSERT_TRUE(first->IsArray());
    EXPECT_EQ(first->Number(), 2);
    EXPECT_EQ(first->GetFirstEl()->Number(), 1);
    EXPECT_EQ(first->GetFirstEl()->GetNext()->Number(), 2);
    EXPECT_EQ(first->GetFirstEl()->GetNext()->GetNext(), nullptr);
    ASSERT_NE(first->GetNext(), nullptr);
    EXPECT_EQ(first->GetNext()->Number(), 3);
    EXPECT_EQ(first->GetNext()->GetNext(), nullptr);
    delete copy;
}

TEST(Value, DeepCopyOfDictionaryKeepsOrderAndStreamData)
{
    PDValue* dict = PDValue::NewDict();
    PDDict* d = dict->GetDict();
    d->SaveAttrVal(d->AddKey("/Widths"), Ints({500, 600}));
    d->SaveAttrVal(d->AddKey("/FirstChar"), PDValue::NewInt(32));
    // The stream holds a NUL byte at index 1, so it must be copied by size rather than up to a
    // string end.
    auto* data = new unsigned char[4]{'a', 0, 'c', 'd'};
    dict->SetStreamData(data, 4);
    PDValue* copy = PDValue::Copy(dict);
    delete dict;
    EXPECT_EQ(Keys(*copy->GetDict()), (std::vector<std::string>{"/Widths", "/FirstChar"}));
    EXPECT_EQ(copy->StreamSize(), 4);
    EXPECT_EQ(std::memcmp(copy->StreamData(), "a\0cd", 4), 0);
    EXPECT_EQ(copy->Find("/Widths")->Number(), 2);
    delete copy;
    // Copying a null pointer yields null.
    EXPECT_EQ(PDValue::Copy(nullptr), nullptr);
}

TEST(Value, ArrayOperationsOnOtherTypes)
{
    PDValue* n = PDValue::NewInt(7);
    // Array operations on an integer each print a diagnostic instead of acting, and GetFirstEl
    // returns null.
    testing::internal::CaptureStderr();
    EXPECT_EQ(n->GetFirstEl(), nullptr);
    n->SetFirstEl(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "assertion failed in PDValue::GetFirstEl\nelement assignment to non-array\n");
    // Clear resets the value to no type, and Number() then reads 0.
    n->Clear();
    EXPECT_EQ(n->Type(), PDValue::eTypeNone);
    EXPECT_EQ(n->Number(), 0);
    delete n;
}

TEST(String, ExactGrowthAndMid)
{
    PDString s;
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Data()[0], 0);
    // Append grows the buffer to exactly the needed length, 3, and keeps a NUL after the last
    // byte.
    s.Append(3, "abc");
    EXPECT_EQ(s.Length(), 3);
    EXPECT_EQ(s.Capacity(), 3);
    EXPECT_EQ(s.Data()[3], 0);
    // Mid past the end gives an empty string; a count beyond the end is cut to the remaining 'bc'.
    EXPECT_TRUE(s.Mid(5).IsEmpty());
    EXPECT_TRUE(s.Mid(1, 10).Equals("bc"));
    // Appending one character grows the capacity by exactly one, to 4.
    s += 'd';
    EXPECT_EQ(s.Capacity(), 4);
    // Embedded NUL bytes count towards Length: 4 + 3 = 7, followed by the terminator.
    s.Append(3, "\0x\0");
    EXPECT_EQ(s.Length(), 7);
    EXPECT_EQ(std::memcmp(s.Data(), "abcd\0x\0", 8), 0);
    PDString t = s + "yz";
    EXPECT_EQ(t.Length(), 9);
    // Assigning nullptr leaves an empty string.
    s = nullptr;
    EXPECT_TRUE(s.IsEmpty());
    PDString u("hello");
    // Reserve grows the capacity without changing the contents.
    u.Reserve(20);
    EXPECT_EQ(u.Capacity(), 20);
    EXPECT_TRUE(u.Equals("hello"));
    // SetLength shortens to 2 and writes the terminator at index 2.
    char* buf = u.SetLength(2);
    EXPECT_EQ(buf[2], 0);
    EXPECT_TRUE(u.Equals("he"));
    PDString v;
    u.CopyTo(v, 1, 1, 5);
    EXPECT_TRUE(v.Equals("e"));
    EXPECT_EQ(v.Capacity(), 6);
}

TEST(Arr, AtAndTakeOutOfRange)
{
    PDArr a;
    int x = 1, y = 2;
    testing::internal::CaptureStderr();
    // Take on an empty array and At on a missing index each print a message and return null.
    EXPECT_EQ(a.Take(), nullptr);
    EXPECT_EQ(a.At(0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PDArr::Take - m_count is 0\nPDArr: index out of range\n");
    // 25 alternating pointers are added; the capacity reaches 30.
    for (int i = 0; i < 25; ++i)
        a.Add(i % 2 ? &x : &y);
    EXPECT_EQ(a.Count(), 25);
    EXPECT_EQ(a.m_capacity, 30);
    EXPECT_EQ(a.At(24), &y);
    // Take removes and returns the last element.
    EXPECT_EQ(a.Take(), &y);
    EXPECT_EQ(a.Count(), 24);
}

TEST(BlockPool, NodesComeFromBlocksAndResetForgetsThem)
{
    PDBlockPool pool(10);
    std::vector<int> items(25);
    for (int& i : items)
        pool.AddTail(&i);
    EXPECT_EQ(pool.Count(), 25);
    int n = 0;
    // Walking from head to tail by next must yield the items in the order they were added.
    for (PDBlockPool::Node* node = pool.Head(); node; node = node->next)
        EXPECT_EQ(node->item, &items[static_cast<size_t>(n++)]);
    EXPECT_EQ(n, 25);
    // prev links run the other way: the tail's predecessor holds item 23.
    EXPECT_EQ(pool.Tail()->prev->item, &items[23]);
    // After Reset the list is empty and has no head; the ints in the vector are untouched.
    pool.Reset();
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(pool.Head(), nullptr);
}
