// DeleteRegTree: whole trees however deep and wide, the root guard, and the length limits on key
// paths and sub-key names. Everything runs against Wine's real registry on scratch keys.
#include "storage/registry.h"

#include "common/fixtures.h"
#include "storage/registry_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring kProduct = L"Software\\Tolvik";

class RegistryTreeTest : public testing::Test {
  protected:
    ScratchRegKey hkcuProduct_{HKCU, kProduct};
    ScratchRegKey hklmProduct_{HKLM, kProduct};
    ScratchRegKey hkcuScratch_{HKCU, L"Software\\TolvikScratch"};
    ScratchRegKey hkcuOther_{HKCU, L"Software\\TolvikOther"};
    ScratchRegKey hklmScratch_{HKLM, L"Software\\TolvikScratch"};
    ScratchRegKey classType_{HKLM, L"Software\\Classes\\TolvikScratch.Type"};
};

// A chain of depth keys below path, each with a value.
void MakeDeep(HKEY root, std::wstring path, int depth) {
    for (int level = 1; level <= depth; ++level) {
        path += L"\\Level" + std::to_wstring(level);
        ASSERT_EQ(WriteString(root, path, L"Value", L"x"), ERROR_SUCCESS);
    }
}

// width sub-keys of path, each with a value.
void MakeWide(HKEY root, const std::wstring& path, int width) {
    for (int i = 0; i < width; ++i)
        ASSERT_EQ(WriteString(root, path + L"\\Key" + std::to_wstring(i), L"Value", L"x"),
                  ERROR_SUCCESS);
}

TEST_F(RegistryTreeTest, EmptyPathRemovesTheWholeProductKey) {
    ASSERT_EQ(WriteString(HKCU, kProduct, L"Top", L"x"), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(MakeDeep(HKCU, kProduct + L"\\Deep", 30));
    ASSERT_NO_FATAL_FAILURE(MakeWide(HKCU, kProduct + L"\\Wide", 300));
    ASSERT_NO_FATAL_FAILURE(MakeDeep(HKCU, kProduct + L"\\Wide\\Key150", 5));
    ASSERT_TRUE(MakeKey(HKCU, L"Software\\TolvikOther\\Keep"));
    ASSERT_TRUE(MakeKey(HKLM, kProduct + L"\\Keep"));

    DeleteRegTree(HKCU, L"");

    EXPECT_FALSE(KeyExists(HKCU, kProduct));
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\TolvikOther\\Keep")); // same name start, other key
    EXPECT_TRUE(KeyExists(HKLM, kProduct + L"\\Keep"));           // the other root's product key
    EXPECT_TRUE(KeyExists(HKCU, L"Software"));
}

TEST_F(RegistryTreeTest, RemovesExactlyTheNamedTree) {
    struct Case {
        HKEY root;
        std::wstring keyPath;
        HKEY actualRoot;
        std::wstring actualPath;
        int depth;
        int width;
    };
    const Case cases[] = {
        {HKCU, L"Deep", HKCU, kProduct + L"\\Deep", 30, 0},
        {HKCU, L"Wide", HKCU, kProduct + L"\\Wide", 0, 300},
        {HKCU, L"Setup\\MenuItems", HKCU, kProduct + L"\\Setup\\MenuItems", 3, 3},
        {HKLM, L"Tree", HKLM, kProduct + L"\\Tree", 4, 20},
        {HKCU, L"\\Software\\TolvikScratch\\Tree", HKCU, L"Software\\TolvikScratch\\Tree", 4, 20},
        {HKLM, ClassesKey(L"TolvikScratch.Type\\shell"), HKLM,
         L"Software\\Classes\\TolvikScratch.Type\\shell", 4, 20},
        {HKCU, L"Missing", HKCU, kProduct + L"\\Missing", -1, 0}, // not created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actualPath);
        if (c.depth >= 0) {
            ASSERT_EQ(WriteString(c.actualRoot, c.actualPath, L"Value", L"x"), ERROR_SUCCESS);
        }
        ASSERT_NO_FATAL_FAILURE(MakeDeep(c.actualRoot, c.actualPath, c.depth));
        ASSERT_NO_FATAL_FAILURE(MakeWide(c.actualRoot, c.actualPath, c.width));
        // A sibling whose name begins with the tree's name stays.
        ASSERT_TRUE(MakeKey(c.actualRoot, c.actualPath + L"Sibling\\Child"));

        DeleteRegTree(c.root, c.keyPath);

        EXPECT_FALSE(KeyExists(c.actualRoot, c.actualPath));
        EXPECT_TRUE(KeyExists(c.actualRoot, c.actualPath + L"Sibling\\Child"));
    }
}

TEST_F(RegistryTreeTest, NeverDeletesBelowTheRootItself) {
    ASSERT_TRUE(MakeKey(HKCU, L"Software\\TolvikScratch\\Canary"));
    ASSERT_TRUE(MakeKey(HKLM, L"Software\\TolvikScratch\\Canary"));
    ASSERT_TRUE(MakeKey(HKLM, L"Software\\Classes\\TolvikScratch.Type\\Canary"));

    DeleteRegTree(HKCU, L"\\");
    DeleteRegTree(HKLM, L"\\");
    DeleteRegTree(HKCR, L"");

    EXPECT_TRUE(KeyExists(HKCU, L"Software\\TolvikScratch\\Canary"));
    EXPECT_TRUE(KeyExists(HKLM, L"Software\\TolvikScratch\\Canary"));
    EXPECT_TRUE(KeyExists(HKLM, L"Software\\Classes\\TolvikScratch.Type\\Canary"));
}

TEST_F(RegistryTreeTest, SubKeyNameOfTheNameLimitStopsTheParent) {
    struct Case {
        std::size_t nameLength;
        bool treeDeleted;
    };
    const Case cases[] = {
        {kRegTreeNameSize - 1, true},
        {kRegTreeNameSize, false},
        {255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameLength);
        const std::wstring tree = kProduct + L"\\Names";
        const std::wstring longKey = tree + L"\\" + std::wstring(c.nameLength, L'n');
        ASSERT_TRUE(MakeKey(HKCU, longKey + L"\\Child"));

        DeleteRegTree(HKCU, L"Names");

        EXPECT_EQ(KeyExists(HKCU, tree), !c.treeDeleted);
        EXPECT_EQ(KeyExists(HKCU, longKey), !c.treeDeleted);
        DeleteKeyTree(HKCU, tree);
    }
}

// A sub-key whose path would exceed the path limit is left in place (with the keys above it), not
// deleted under a shortened path: cut, the path would name the parent itself (endlessly) or a
// sibling.
TEST_F(RegistryTreeTest, SubKeyPathBeyondTheLimitIsPassedOverNotCut) {
    struct Case {
        std::size_t parentLength;
        const wchar_t* childName;
        bool childDeleted;
    };
    const std::size_t limit = kRegTreePathSize - 1;
    const Case cases[] = {
        {limit - 2, L"x", true},   // child path exactly at the limit
        {limit - 2, L"xy", false}, // one beyond
        {limit - 1, L"x", false},  // cut, it would be the parent and a trailing backslash
        {limit, L"x", false},      // cut, it would be the parent itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parentLength);
        const std::wstring parent = PathOfLength(kProduct + L"\\Long", c.parentLength);
        const std::wstring child = parent + L"\\" + c.childName;
        ASSERT_TRUE(MakeKey(HKCU, child));
        ASSERT_TRUE(MakeKey(HKCU, kProduct + L"\\Plain\\Sub"));

        DeleteRegTree(HKCU, L"");

        EXPECT_FALSE(KeyExists(HKCU, kProduct + L"\\Plain"));
        EXPECT_EQ(KeyExists(HKCU, child), !c.childDeleted);
        EXPECT_EQ(KeyExists(HKCU, parent), !c.childDeleted);
        EXPECT_EQ(KeyExists(HKCU, kProduct), !c.childDeleted);
        DeleteKeyTree(HKCU, kProduct);
    }
}

// A key path that does not fit the limit is not deleted at all: cut, it would name another key,
// such as a sibling whose name is the cut-off name.
TEST_F(RegistryTreeTest, KeyPathBeyondTheLimitIsNotDeletedNorCut) {
    struct Form {
        HKEY root;
        std::wstring base;   // composed path the target is built below
        std::wstring prefix; // what the caller writes before the part below base
    };
    const Form forms[] = {
        {HKCU, kProduct + L"\\Top", L"Top"},
        {HKCU, L"Software\\TolvikScratch\\Top", L"\\Software\\TolvikScratch\\Top"},
        {HKLM, L"Software\\Classes\\TolvikScratch.Type\\Top",
         L"\\Software\\Classes\\TolvikScratch.Type\\Top"},
    };
    struct Case {
        std::size_t composedLength;
        bool deleted;
    };
    const std::size_t limit = kRegTreePathSize - 1;
    const Case cases[] = {{limit, true}, {limit + 1, false}, {limit + 29, false}};
    for (const Form& form : forms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << form.prefix.c_str() << " " << c.composedLength);
            // Both keys are leaves, as nothing below them would fit. The last name is 39
            // characters, so the cut falls inside it.
            const std::wstring target =
                PathOfLength(form.base, c.composedLength - 40) + L"\\" + std::wstring(39, L'z');
            ASSERT_EQ(target.size(), c.composedLength);
            const std::wstring cut = target.substr(0, limit);
            ASSERT_TRUE(MakeKey(form.root, target));
            if (cut != target) {
                ASSERT_TRUE(MakeKey(form.root, cut));
            }
            const std::wstring keyPath = form.prefix + target.substr(form.base.size());

            DeleteRegTree(form.root, keyPath);

            EXPECT_EQ(KeyExists(form.root, target), !c.deleted);
            if (cut != target) {
                EXPECT_TRUE(KeyExists(form.root, cut));
            }
            DeleteKeyTree(form.root, form.base);
        }
    }
}

// A registry link (made with REG_OPTION_CREATE_LINK, its "SymbolicLinkValue" naming the key it
// stands for) inside a tree being deleted goes as a link: the key it names, outside the tree,
// keeps its values and sub-keys. Likewise a tree whose own key is a link, and a single key.
bool MakeLink(HKEY root, const std::wstring& path, const std::wstring& target) {
    HKEY link = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS,
                        nullptr, &link, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegSetValueExW(
        link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
        static_cast<DWORD>(target.size() * sizeof(wchar_t))); // no terminator
    RegCloseKey(link);
    return status == ERROR_SUCCESS;
}

TEST_F(RegistryTreeTest, LinksAreDeletedAsLinksAndNeverFollowed) {
    const std::wstring target = L"Software\\TolvikScratch\\Target";
    const std::wstring targetName = L"\\Registry\\Machine\\" + target;
    struct Case {
        const char* what;
        std::wstring link;             // under HKCU
        std::function<void()> deletes; // the deletion under test
        std::wstring gone;             // what is gone afterwards
    };
    const Case cases[] = {
        {"a link inside the tree", kProduct + L"\\Tree\\Link", [] { DeleteRegTree(HKCU, L""); },
         kProduct},
        {"a link deep inside the tree", kProduct + L"\\A\\B\\C\\Link",
         [] { DeleteRegTree(HKCU, L"A"); }, kProduct + L"\\A"},
        {"the tree's own key is a link", kProduct + L"\\Tree", [] { DeleteRegTree(HKCU, L"Tree"); },
         kProduct + L"\\Tree"},
        {"a single key that is a link", kProduct + L"\\Single",
         [] { DeleteRegKey(HKCU, L"Single"); }, kProduct + L"\\Single"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(WriteString(HKLM, target, L"Kept", L"yes"), ERROR_SUCCESS);
        ASSERT_TRUE(MakeKey(HKLM, target + L"\\Child"));
        ASSERT_TRUE(MakeKey(HKCU, kProduct + L"\\Plain\\Sub"));
        ASSERT_TRUE(MakeLink(HKCU, c.link, targetName));
        std::wstring seen;
        if (!ReadString(HKCU, c.link, L"Kept", seen) || seen != L"yes")
            GTEST_SKIP() << "this Wine does not follow registry links";

        c.deletes();

        EXPECT_FALSE(KeyExists(HKCU, c.gone));
        EXPECT_TRUE(KeyExists(HKLM, target + L"\\Child"));
        EXPECT_TRUE(ReadString(HKLM, target, L"Kept", seen));
        DeleteRegTree(HKCU, L""); // a link left by a failure goes as a link
        DeleteKeyTree(HKLM, target);
    }
}

} // namespace
