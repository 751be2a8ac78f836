// File associations against the real registry: extensions taken and given back, the "New" menu
// entries with their templates, and the archiver's file types.
#include "integration/associations.h"

#include "files/paths.h"
#include "localization/language_file.h"
#include "localization/strings.h"
#include "model/association_groups.h"
#include "model/setup_options.h"
#include "support/handles.h"

#include "common/fixtures.h"

#include "resource.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring ProductKey = L"Software\\Tolvik";
const std::wstring RememberedPrefix = L"Software\\Tolvik\\Setup\\";
const std::wstring MenuItemsKey = L"Software\\Tolvik\\Setup\\MenuItems";

// Class keys are checked where setup must write them, in the machine's own classes: Wine does
// not merge HKEY_CLASSES_ROOT, and on Windows it would show the user's keys over the machine's.
std::wstring Classes(std::wstring_view classPath) {
    return L"Software\\Classes\\" + std::wstring(classPath);
}

// A file in the installation folder, removed for the test and put back afterwards.
class RestoredFile {
  public:
    explicit RestoredFile(std::wstring path) : path_(std::move(path)) {
        existed_ = PathExists(path_);
        if (existed_)
            bytes_ = ReadFileBytes(path_);
        Remove();
    }
    RestoredFile(const RestoredFile&) = delete;
    RestoredFile& operator=(const RestoredFile&) = delete;
    ~RestoredFile() {
        Remove();
        if (existed_)
            WriteFileBytes(path_, bytes_);
    }
    const std::wstring& Path() const { return path_; }

  private:
    void Remove() {
        SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path_.c_str());
    }
    std::wstring path_;
    bool existed_ = false;
    std::string bytes_;
};

std::wstring ZovTemplatePath() {
    return test::BinFile(L"zovnew.dat");
}
std::wstring ZipTemplatePath() {
    return test::BinFile(L"zipnew.dat");
}

// Every key and file that taking or releasing the given extensions can touch.
class AssociationTest : public testing::Test {
  protected:
    void Guard(std::wstring_view extension) {
        keys_.push_back(std::make_unique<RestoredRegKey>(HKLM, Classes(extension)));
    }
    void GuardAllGroups() {
        for (const AssociationGroup& group : AssociationGroups)
            ForEachExtension(group.extensions, [&](std::wstring_view e) { Guard(e); });
    }

    RestoredRegKey product_{HKCU, ProductKey};
    RestoredRegKey machineProduct_{HKLM, ProductKey};
    RestoredFile zovTemplate_{ZovTemplatePath()};
    RestoredFile zipTemplate_{ZipTemplatePath()};
    std::vector<std::unique_ptr<RestoredRegKey>> keys_;
};

// ---------------------------------------------------------------------------------------------
// States of one extension, before and after.

// Stands for the template path of the extension's group in a FileName.
const std::wstring OurTemplate = L"<our template>";

struct ExtensionState {
    bool exists = false;
    std::optional<std::wstring> type; // default value
    bool shellNew = false;            // the ShellNew sub-key exists
    std::optional<std::wstring> fileName;
    bool nullFile = false;
};

// A "Type" or "ShellNew" with this text is not there.
const std::wstring Missing = L"<missing>";

struct RememberedState {
    DWORD exist = 0;
    std::wstring type; // Missing: the key had no default value
    std::wstring shellNew;
};

std::wstring TemplatePathFor(std::wstring_view extension) {
    return extension == L".zov" ? ZovTemplatePath() : ZipTemplatePath();
}

void WriteState(std::wstring_view extension, const ExtensionState& state) {
    const std::wstring key(extension);
    if (!state.exists)
        return;
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKLM, Classes(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
    if (state.type) {
        ASSERT_EQ(WriteString(HKLM, Classes(key), L"", *state.type), ERROR_SUCCESS);
    }
    if (state.shellNew) {
        const std::wstring shellNew = key + L"\\ShellNew";
        ASSERT_EQ(RegCreateKeyExW(HKLM, Classes(shellNew).c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);
        if (state.fileName) {
            const std::wstring file =
                *state.fileName == OurTemplate ? TemplatePathFor(extension) : *state.fileName;
            ASSERT_EQ(WriteString(HKLM, Classes(shellNew), L"FileName", file), ERROR_SUCCESS);
        }
        if (state.nullFile) {
            ASSERT_EQ(WriteString(HKLM, Classes(shellNew), L"NullFile", L""), ERROR_SUCCESS);
        }
    }
}

ExtensionState ReadState(std::wstring_view extension) {
    const std::wstring key(extension);
    const std::wstring shellNew = key + L"\\ShellNew";
    ExtensionState state;
    state.exists = KeyExists(HKLM, Classes(key));
    std::wstring text;
    if (ReadString(HKLM, Classes(key), L"", text))
        state.type = text;
    state.shellNew = KeyExists(HKLM, Classes(shellNew));
    if (ReadString(HKLM, Classes(shellNew), L"FileName", text))
        state.fileName = text == TemplatePathFor(extension) ? OurTemplate : text;
    state.nullFile = ReadString(HKLM, Classes(shellNew), L"NullFile", text);
    return state;
}

// Setup keeps the remembered state twice: under HKEY_CURRENT_USER for the archiver, and under
// HKEY_LOCAL_MACHINE, the copy it trusts.
void WriteRememberedCopy(HKEY root, std::wstring_view extension, const RememberedState& state) {
    const std::wstring key = RememberedPrefix + std::wstring(extension);
    ASSERT_EQ(WriteValue(root, key, L"Exist", REG_DWORD, &state.exist, sizeof(state.exist)),
              ERROR_SUCCESS);
    if (state.type != Missing) {
        ASSERT_EQ(WriteString(root, key, L"Type", state.type), ERROR_SUCCESS);
    }
    if (state.shellNew != Missing) {
        ASSERT_EQ(WriteString(root, key, L"ShellNew", state.shellNew), ERROR_SUCCESS);
    }
}

// As setup records it: both copies.
void WriteRemembered(std::wstring_view extension, const RememberedState& state) {
    WriteRememberedCopy(HKCU, extension, state);
    WriteRememberedCopy(HKLM, extension, state);
}

std::optional<RememberedState> ReadRemembered(std::wstring_view extension, HKEY root = HKLM) {
    const std::wstring key = RememberedPrefix + std::wstring(extension);
    if (!KeyExists(root, key))
        return std::nullopt;
    RememberedState state{0xBAD, Missing, Missing};
    ReadDword(root, key, L"Exist", state.exist);
    ReadString(root, key, L"Type", state.type);
    ReadString(root, key, L"ShellNew", state.shellNew);
    return state;
}

// The default value of the extension in the user's own classes, HKEY_CURRENT_USER's
// "Software\Classes"; nothing when the key or the value is missing.
std::optional<std::wstring> ReadUsersClass(std::wstring_view extension) {
    std::wstring text;
    if (!ReadString(HKCU, Classes(extension), L"", text))
        return std::nullopt;
    return text;
}

std::string Narrow(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string Describe(const std::optional<std::wstring>& text) {
    return text ? "\"" + Narrow(*text) + "\"" : "(none)";
}

std::string Describe(const ExtensionState& s) {
    if (!s.exists)
        return "no key";
    std::string out = "default " + Describe(s.type);
    if (s.shellNew)
        out +=
            ", ShellNew{FileName " + Describe(s.fileName) + (s.nullFile ? ", NullFile" : "") + "}";
    return out;
}

std::string Describe(const std::optional<RememberedState>& s) {
    if (!s)
        return "nothing remembered";
    return "Exist " + std::to_string(s->exist) + ", Type \"" + Narrow(s->type) + "\", ShellNew \"" +
           Narrow(s->shellNew) + "\"";
}

// What happens to the extension, in order.
enum class Step {
    Associate,      // setup with the extension chosen and ShellExt on
    AssociateNoNew, // setup with the extension chosen and ShellExt off
    Release,        // setup without the extension, or uninstall
    OtherTakesIt,   // another program makes the extension its own
    OtherNewEntry,  // another program gives the extension a "New" entry of its own
    OtherUser,      // another user runs the next step: this user's product key is not there
    ZovNewEntryOff, // "NewZOV" = 0
    ZipNewEntryOff, // "NewZIP" = 0
};

void RunStep(std::wstring_view extension, Step step) {
    std::size_t groupIndex = AssociationGroupCount;
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        ForEachExtension(AssociationGroups[i].extensions, [&](std::wstring_view e) {
            if (e == extension)
                groupIndex = i;
        });
    ASSERT_LT(groupIndex, AssociationGroupCount) << "not an extension of the groups";
    const bool zov = groupIndex == ZovGroup;
    const bool zip = groupIndex == ZipGroup;
    const DWORD off = 0;
    switch (step) {
    case Step::Associate:
        ApplyAssociation(test::TestInstallation(), extension, true, true, zov, zip);
        break;
    case Step::AssociateNoNew:
        ApplyAssociation(test::TestInstallation(), extension, true, false, zov, zip);
        break;
    case Step::Release:
        ApplyAssociation(test::TestInstallation(), extension, false, false, zov, zip);
        break;
    case Step::OtherTakesIt:
        ASSERT_EQ(WriteString(HKLM, Classes(extension), L"", L"Later.Owner"), ERROR_SUCCESS);
        break;
    case Step::OtherNewEntry:
        ASSERT_EQ(WriteString(HKLM, Classes(std::wstring(extension) + L"\\ShellNew"), L"FileName",
                              L"C:\\Later\\new.zip"),
                  ERROR_SUCCESS);
        break;
    case Step::OtherUser:
        DeleteKeyTree(HKCU, ProductKey);
        break;
    case Step::ZovNewEntryOff:
        ASSERT_EQ(WriteValue(HKCU, MenuItemsKey, L"NewZOV", REG_DWORD, &off, sizeof(off)),
                  ERROR_SUCCESS);
        break;
    case Step::ZipNewEntryOff:
        ASSERT_EQ(WriteValue(HKCU, MenuItemsKey, L"NewZIP", REG_DWORD, &off, sizeof(off)),
                  ERROR_SUCCESS);
        break;
    }
}

struct RoundTrip {
    const char* what;
    const wchar_t* extension;
    ExtensionState before;
    std::optional<RememberedState> rememberedBefore;
    std::vector<Step> steps;
    ExtensionState after;
    std::optional<RememberedState> rememberedAfter;
};

using S = Step;
const ExtensionState NoKey{};
const std::wstring OtherZipFile = L"C:\\Other\\empty.zip";

ExtensionState Owned(const wchar_t* type) {
    return {true, type, false, std::nullopt, false};
}
ExtensionState OwnedWithFile(const wchar_t* type, const std::wstring& file) {
    return {true, type, true, file, false};
}
ExtensionState OwnedWithNullFile(const wchar_t* type) {
    return {true, type, true, std::nullopt, true};
}

// The classes the previous owners in the cases name. A remembered owner is given back only when
// its class exists, as a real one does.
class ExistingClasses {
  public:
    ExistingClasses() {
        for (const wchar_t* name :
             {L"Other.Zip", L"Other.Zov", L"Other.Tgz", L"Tolvik.REV", L"Other.Zip\\DefaultIcon"}) {
            keys_.push_back(std::make_unique<RestoredRegKey>(HKLM, Classes(name)));
            EXPECT_EQ(WriteString(HKLM, Classes(name), L"", L"class"), ERROR_SUCCESS)
                << Narrow(name);
        }
    }

  private:
    std::vector<std::unique_ptr<RestoredRegKey>> keys_;
};

void CheckRoundTrips(const std::vector<RoundTrip>& cases) {
    ExistingClasses classes;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        // A clean start for every case.
        RestoredRegKey extension(HKLM, Classes(c.extension));
        RestoredRegKey product(HKCU, ProductKey);
        RestoredRegKey machineProduct(HKLM, ProductKey);
        WriteState(c.extension, c.before);
        if (c.rememberedBefore)
            WriteRemembered(c.extension, *c.rememberedBefore);
        for (Step step : c.steps)
            RunStep(c.extension, step);
        EXPECT_EQ(Describe(ReadState(c.extension)), Describe(c.after));
        EXPECT_EQ(Describe(ReadRemembered(c.extension)), Describe(c.rememberedAfter));
        if (std::find(c.steps.begin(), c.steps.end(), Step::OtherUser) == c.steps.end()) {
            EXPECT_EQ(Describe(ReadRemembered(c.extension, HKCU)), Describe(c.rememberedAfter))
                << "the copy for the archiver";
        }
    }
}

TEST_F(AssociationTest, TakingAndReleasingTheZipAndZovGroups) {
    const RememberedState nothingBefore{0, Missing, L""};
    const RememberedState otherZip{1, L"Other.Zip", OtherZipFile};
    const ExtensionState ours = {true, L"Tolvik.ZIP", true, OurTemplate, false};
    CheckRoundTrips({
        {"no key: taken", L".zip", NoKey, {}, {S::Associate}, ours, nothingBefore},
        {"no key: taken and released, the key goes again",
         L".zip",
         NoKey,
         {},
         {S::Associate, S::Release},
         NoKey,
         nothingBefore},
        {"no key (zov): taken and released",
         L".zov",
         NoKey,
         {},
         {S::Associate, S::Release},
         NoKey,
         nothingBefore},
        {"another program's with a FileName: taken",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate},
         ours,
         otherZip},
        {"another program's with a FileName: taken and released",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::Release},
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         otherZip},
        {"a NullFile: taken",
         L".zov",
         OwnedWithNullFile(L"Other.Zov"),
         {},
         {S::Associate},
         {true, L"Tolvik", true, OurTemplate, false},
         RememberedState{1, L"Other.Zov", L"*"}},
        {"a NullFile beside an empty FileName: taken and released",
         L".zov",
         {true, L"Other.Zov", true, L"", true},
         {},
         {S::Associate, S::Release},
         OwnedWithNullFile(L"Other.Zov"),
         RememberedState{1, L"Other.Zov", L"*"}},
        {"a key without a default value gets none back; nor an empty ShellNew key",
         L".zip",
         {true, {}, false, {}, false},
         {},
         {S::Associate, S::Release},
         {true, {}, false, {}, false},
         RememberedState{1, Missing, L""}},
        {"setup twice keeps the first remembered state",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::Associate},
         ours,
         otherZip},
        {"setup twice, then released",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::Associate, S::Release},
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         otherZip},
        {"released without ever being taken: left alone, nothing remembered",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Release},
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {}},
        {"given to another program after setup: left alone on release",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::OtherTakesIt, S::Release},
         {true, L"Later.Owner", true, OurTemplate, false},
         otherZip},
    });
}

TEST_F(AssociationTest, NewEntriesSwitchedOffGiveTheRememberedOnesBack) {
    const RememberedState otherZip{1, L"Other.Zip", OtherZipFile};
    const RememberedState otherZov{1, L"Other.Zov", L"*"};
    const ExtensionState zipWithOtherFile = OwnedWithFile(L"Tolvik.ZIP", OtherZipFile);
    CheckRoundTrips({
        {"ShellExt off after setup",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::AssociateNoNew},
         zipWithOtherFile,
         otherZip},
        {"ShellExt off from the start",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::AssociateNoNew},
         zipWithOtherFile,
         otherZip},
        {"NewZIP off after setup",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::ZipNewEntryOff, S::Associate},
         zipWithOtherFile,
         otherZip},
        {"NewZOV off after setup brings back the NullFile",
         L".zov",
         OwnedWithNullFile(L"Other.Zov"),
         {},
         {S::Associate, S::ZovNewEntryOff, S::Associate},
         OwnedWithNullFile(L"Tolvik"),
         otherZov},
        {"ShellExt off (zov)",
         L".zov",
         OwnedWithNullFile(L"Other.Zov"),
         {},
         {S::Associate, S::AssociateNoNew},
         OwnedWithNullFile(L"Tolvik"),
         otherZov},
        {"no key before: the archiver's ShellNew key goes",
         L".zip",
         NoKey,
         {},
         {S::Associate, S::AssociateNoNew},
         Owned(L"Tolvik.ZIP"),
         RememberedState{0, Missing, L""}},
        {"NewZOV does not touch the zip group",
         L".zip",
         NoKey,
         {},
         {S::ZovNewEntryOff, S::Associate},
         {true, L"Tolvik.ZIP", true, OurTemplate, false},
         RememberedState{0, Missing, L""}},
        {"NewZIP does not touch the zov group",
         L".zov",
         NoKey,
         {},
         {S::ZipNewEntryOff, S::Associate},
         {true, L"Tolvik", true, OurTemplate, false},
         RememberedState{0, Missing, L""}},
    });
}

TEST_F(AssociationTest, OtherGroupsOpenWithTolvikAndHaveNoNewEntry) {
    const ExtensionState otherWithNew = OwnedWithFile(L"Other.Tgz", L"C:\\Other\\new.tgz");
    CheckRoundTrips({
        {".tgz taken",
         L".tgz",
         NoKey,
         {},
         {S::Associate},
         Owned(L"Tolvik"),
         RememberedState{0, Missing, L""}},
        {".zipx taken",
         L".zipx",
         NoKey,
         {},
         {S::Associate},
         Owned(L"Tolvik"),
         RememberedState{0, Missing, L""}},
        {".tgz taken and released",
         L".tgz",
         NoKey,
         {},
         {S::Associate, S::Release},
         NoKey,
         RememberedState{0, Missing, L""}},
        {"another program's ShellNew is not touched",
         L".tgz",
         otherWithNew,
         {},
         {S::Associate},
         OwnedWithFile(L"Tolvik", L"C:\\Other\\new.tgz"),
         RememberedState{1, L"Other.Tgz", L"C:\\Other\\new.tgz"}},
        {"another program's ShellNew after release",
         L".tgz",
         otherWithNew,
         {},
         {S::Associate, S::Release},
         otherWithNew,
         RememberedState{1, L"Other.Tgz", L"C:\\Other\\new.tgz"}},
    });
}

TEST_F(AssociationTest, RememberedStatesAreRestoredAsWritten) {
    const ExtensionState ourZip{true, L"Tolvik.ZIP", true, OurTemplate, false};
    CheckRoundTrips({
        {"remembered Type \"tolvik\" gives an empty default",
         L".zip",
         ourZip,
         RememberedState{1, L"tolvik", L""},
         {S::Release},
         Owned(L""),
         RememberedState{1, L"tolvik", L""}},
        {"remembered Type \"TOLVIK.zip\" gives an empty default",
         L".zip",
         ourZip,
         RememberedState{1, L"TOLVIK.zip", L"*"},
         {S::Release},
         {true, L"", true, {}, true},
         RememberedState{1, L"TOLVIK.zip", L"*"}},
        {"remembered Type \"Tolvik.REV\" is restored",
         L".zip",
         ourZip,
         RememberedState{1, L"Tolvik.REV", L""},
         {S::Release},
         Owned(L"Tolvik.REV"),
         RememberedState{1, L"Tolvik.REV", L""}},
        {"a remembered ShellNew text comes back as FileName",
         L".zip",
         ourZip,
         RememberedState{1, L"Other.Zip", L"D:\\t\\x.zip"},
         {S::Release},
         OwnedWithFile(L"Other.Zip", L"D:\\t\\x.zip"),
         RememberedState{1, L"Other.Zip", L"D:\\t\\x.zip"}},
        {"ours with nothing remembered: an empty default and no ShellNew key",
         L".zip",
         ourZip,
         {},
         {S::Release},
         Owned(L""),
         {}},
        {"ours in another case counts as ours",
         L".zov",
         {true, L"TOLVIK", false, {}, false},
         RememberedState{0, L"", L""},
         {S::Release},
         NoKey,
         RememberedState{0, L"", L""}},
    });
}

TEST_F(AssociationTest, ReleasedKeyStaysWhenAnotherProgramAddedSubKeys) {
    Guard(L".zip");
    RunStep(L".zip", Step::Associate);
    ASSERT_EQ(WriteString(HKLM, Classes(L".zip\\OpenWithProgids"), L"Viewer.Zip", L""),
              ERROR_SUCCESS);
    RunStep(L".zip", Step::Release);
    EXPECT_EQ(Describe(ReadState(L".zip")), Describe(Owned(L"")));
    EXPECT_TRUE(KeyExists(HKLM, Classes(L".zip\\OpenWithProgids")));
}

// ---------------------------------------------------------------------------------------------
// Only the copy under HKEY_LOCAL_MACHINE, which setup wrote and only administrators can change,
// goes back into the machine's classes. A state the user's own programs planted under
// HKEY_CURRENT_USER gives nothing back; the recorded one comes back exactly, whatever it names.

// Taken by the archiver, with a "New" entry of its own.
const ExtensionState OurZip{true, L"Tolvik.ZIP", true, OurTemplate, false};
// Released as if nothing had been remembered: an empty default value and no "New" entry (the
// ShellNew key that held only the archiver's entry goes).
const ExtensionState ReleasedBare = Owned(L"");

TEST_F(AssociationTest, OnlyTheStateSetupRecordedUnderTheMachineKeyIsGivenBack) {
    struct Case {
        const wchar_t* type;
        const wchar_t* fileName;
    };
    const Case cases[] = {
        {L"cplfile", OtherZipFile.c_str()},
        {L"mscfile", OtherZipFile.c_str()},
        {L"chm.file", OtherZipFile.c_str()},
        {L"Other.Zip", OtherZipFile.c_str()},     // a harmless class
        {L"No.Such.Class", OtherZipFile.c_str()}, // a class that is missing (or the user's own)
        {L"Other.Zip", L"\\\\server\\share\\x.zip"},
        {L"Other.Zip", L"*"},
    };
    // Forged: planted where the user's own programs write, over an extension that is ours. It
    // reaches only the user's own classes, which the user could have written anyway.
    for (const Case& c : cases) {
        SCOPED_TRACE("forged Type \"" + Narrow(c.type) + "\", ShellNew \"" + Narrow(c.fileName) +
                     "\"");
        RestoredRegKey extension(HKLM, Classes(L".zip"));
        RestoredRegKey usersExtension(HKCU, Classes(L".zip"));
        RestoredRegKey product(HKCU, ProductKey);
        RestoredRegKey machineProduct(HKLM, ProductKey);
        WriteState(L".zip", OurZip);
        WriteRememberedCopy(HKCU, L".zip", {1, c.type, c.fileName});
        RunStep(L".zip", Step::Release);
        EXPECT_EQ(Describe(ReadState(L".zip")), Describe(ReleasedBare));
        EXPECT_EQ(Describe(ReadUsersClass(L".zip")), Describe(std::optional<std::wstring>(c.type)));
    }
    // Recorded by setup: given back exactly, also when another user releases it.
    std::vector<std::string> names;
    for (const Case& c : cases) {
        const std::string what =
            "recorded Type \"" + Narrow(c.type) + "\", ShellNew \"" + Narrow(c.fileName) + "\"";
        names.push_back(what);
        names.push_back(what + ", released by another user");
    }
    std::vector<RoundTrip> trips;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const RememberedState remembered{1, cases[i].type, cases[i].fileName};
        const bool nullFile = std::wstring_view(cases[i].fileName) == L"*";
        const ExtensionState givenBack = nullFile ? OwnedWithNullFile(cases[i].type)
                                                  : OwnedWithFile(cases[i].type, cases[i].fileName);
        trips.push_back({names[2 * i].c_str(),
                         L".zip",
                         OurZip,
                         remembered,
                         {S::Release},
                         givenBack,
                         remembered});
        trips.push_back({names[2 * i + 1].c_str(),
                         L".zip",
                         OurZip,
                         remembered,
                         {S::OtherUser, S::Release},
                         givenBack,
                         remembered});
    }
    CheckRoundTrips(trips);
}

// An earlier version of the archiver remembered the previous owner only in the user's copy. The
// owner comes back in the user's own classes, and machine-wide instead only when the machine's
// own "OpenWithProgids" of the extension lists the class; a record that the extension did not
// exist removes only what the archiver wrote into the machine's key.
TEST_F(AssociationTest, RememberedOwnersWithOnlyTheUsersCopy) {
    const std::wstring kNoDefault = L"<no default value>";
    struct Case {
        const char* what;
        RememberedState usersCopy;
        std::vector<const wchar_t*> listed;      // the machine's ".zip\OpenWithProgids"
        std::optional<std::wstring> usersBefore; // the user's own ".zip" default value
        bool otherValue;                         // the machine's ".zip" holds "Content Type"
        ExtensionState machineAfter;
        std::optional<std::wstring> usersAfter;
    };
    const ExtensionState noDefault{true, std::nullopt, false, std::nullopt, false};
    const Case cases[] = {
        {"a Windows class listed",
         {1, L"CompressedFolder", L""},
         {L"CompressedFolder"},
         std::nullopt,
         false,
         Owned(L"CompressedFolder"),
         std::nullopt},
        {"a program class listed by its program",
         {1, L"Other.Zip", OtherZipFile},
         {L"CompressedFolder", L"Other.Zip"},
         std::nullopt,
         false,
         Owned(L"Other.Zip"),
         std::nullopt},
        {"a Windows class unlisted",
         {1, L"cplfile", L""},
         {L"CompressedFolder"},
         std::nullopt,
         false,
         ReleasedBare,
         L"cplfile"},
        {"a program class unlisted",
         {1, L"Other.Zip", OtherZipFile},
         {L"CompressedFolder"},
         std::nullopt,
         false,
         ReleasedBare,
         L"Other.Zip"},
        {"a program class, nothing listed",
         {1, L"Other.Zip", L"*"},
         {},
         std::nullopt,
         false,
         ReleasedBare,
         L"Other.Zip"},
        {"a missing class (or the user's own)",
         {1, L"No.Such.Class", L""},
         {L"CompressedFolder"},
         std::nullopt,
         false,
         ReleasedBare,
         L"No.Such.Class"},
        {"the archiver's own class",
         {1, L"tolvik.zip", L""},
         {L"tolvik.zip"},
         std::nullopt,
         false,
         ReleasedBare,
         std::nullopt},
        {"no previous default value",
         {1, Missing, L""},
         {},
         std::nullopt,
         false,
         ReleasedBare,
         std::nullopt},
        {"a class unlisted, the user's classes still naming the archiver",
         {1, L"Other.Zip", L""},
         {},
         L"Tolvik.ZIP",
         false,
         ReleasedBare,
         L"Other.Zip"},
        {"a class unlisted, the user has chosen another owner since",
         {1, L"Other.Zip", L""},
         {},
         L"User.Choice",
         false,
         ReleasedBare,
         L"User.Choice"},
        {"the extension did not exist",
         {0, Missing, L""},
         {},
         std::nullopt,
         false,
         NoKey,
         std::nullopt},
        {"the extension did not exist, a value added since",
         {0, Missing, L""},
         {},
         std::nullopt,
         true,
         noDefault,
         std::nullopt},
        {"the extension did not exist, a class listed since",
         {0, Missing, L""},
         {L"CompressedFolder"},
         std::nullopt,
         false,
         noDefault,
         std::nullopt},
    };
    ExistingClasses classes;
    RestoredRegKey compressedFolder(HKLM, Classes(L"CompressedFolder"));
    ASSERT_EQ(WriteString(HKLM, Classes(L"CompressedFolder"), L"", L"Compressed (zipped) Folder"),
              ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestoredRegKey extension(HKLM, Classes(L".zip"));
        RestoredRegKey usersExtension(HKCU, Classes(L".zip"));
        RestoredRegKey product(HKCU, ProductKey);
        RestoredRegKey machineProduct(HKLM, ProductKey);
        WriteState(L".zip", OurZip);
        for (const wchar_t* progId : c.listed) {
            ASSERT_EQ(
                WriteValue(HKLM, Classes(L".zip\\OpenWithProgids"), progId, REG_NONE, nullptr, 0),
                ERROR_SUCCESS);
        }
        if (c.otherValue) {
            ASSERT_EQ(WriteString(HKLM, Classes(L".zip"), L"Content Type", L"application/zip"),
                      ERROR_SUCCESS);
        }
        if (c.usersBefore) {
            ASSERT_EQ(WriteString(HKCU, Classes(L".zip"), L"", *c.usersBefore), ERROR_SUCCESS);
        }
        WriteRememberedCopy(HKCU, L".zip", c.usersCopy);

        RunStep(L".zip", Step::Release);

        EXPECT_EQ(Describe(ReadState(L".zip")), Describe(c.machineAfter)) << "the machine's";
        EXPECT_EQ(Describe(ReadUsersClass(L".zip")), Describe(c.usersAfter)) << "the user's";
        std::wstring text;
        EXPECT_EQ(ReadString(HKLM, Classes(L".zip"), L"Content Type", text), c.otherValue);
        for (const wchar_t* progId : c.listed) {
            DWORD type = 0;
            std::vector<BYTE> data;
            EXPECT_TRUE(ReadValue(HKLM, Classes(L".zip\\OpenWithProgids"), progId, type, data))
                << Narrow(progId) << " stays listed";
        }
        if (!c.usersBefore && !c.usersAfter) {
            EXPECT_FALSE(KeyExists(HKCU, Classes(L".zip"))) << "the user's classes untouched";
        }
        EXPECT_EQ(Describe(ReadRemembered(L".zip")), Describe(std::optional<RememberedState>()))
            << "nothing recorded machine-wide";
        EXPECT_EQ(Describe(ReadRemembered(L".zip", HKCU)),
                  Describe(std::optional<RememberedState>(c.usersCopy)))
            << "the user's copy stays";
        // Released: running it again changes nothing.
        RunStep(L".zip", Step::Release);
        EXPECT_EQ(Describe(ReadState(L".zip")), Describe(c.machineAfter)) << "after a rerun";
        EXPECT_EQ(Describe(ReadUsersClass(L".zip")), Describe(c.usersAfter)) << "after a rerun";
    }
}

// The user's own classes are written only as themselves: a key there that is a registry link to
// a key of the machine is never written through.
TEST_F(AssociationTest, TheUsersClassesAreNeverWrittenThroughALink) {
    const std::wstring target = Classes(L"TolvikScratch.Target");
    RestoredRegKey targetKey(HKLM, target);
    RestoredRegKey extension(HKLM, Classes(L".zip"));
    RestoredRegKey usersExtension(HKCU, Classes(L".zip"));
    ASSERT_EQ(WriteString(HKLM, target, L"", L"kept"), ERROR_SUCCESS);
    const RegTreeSnapshot before = TakeSnapshot(HKLM, target, 0);
    WriteState(L".zip", OurZip);
    WriteRememberedCopy(HKCU, L".zip", {1, L"cplfile", L""});
    ScratchRegLink link(HKCU, Classes(L".zip"), MachineKeyName(target));
    ASSERT_TRUE(link.Made());
    std::wstring seen;
    if (!ReadString(HKCU, Classes(L".zip"), L"", seen) || seen != L"kept")
        GTEST_SKIP() << "this Wine does not follow registry links";

    RunStep(L".zip", Step::Release);

    EXPECT_TRUE(SameTree(TakeSnapshot(HKLM, target, 0), before)) << "written through the link";
    EXPECT_EQ(Describe(ReadState(L".zip")), Describe(ReleasedBare));
}

TEST_F(AssociationTest, TakenAndReleasedByAnotherUserGivesTheOwnerBack) {
    CheckRoundTrips({
        {"another program's with a FileName",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::OtherUser, S::Release},
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         RememberedState{1, L"Other.Zip", OtherZipFile}},
        {"no key",
         L".zov",
         NoKey,
         {},
         {S::Associate, S::OtherUser, S::Release},
         NoKey,
         RememberedState{0, Missing, L""}},
    });
}

TEST_F(AssociationTest, ANewEntryThatIsNotTheArchiversIsNeverDeleted) {
    const ExtensionState laterEntry = OwnedWithFile(L"Other.Zip", L"C:\\Later\\new.zip");
    CheckRoundTrips({
        {"released",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::OtherNewEntry, S::Release},
         laterEntry,
         RememberedState{1, L"Other.Zip", OtherZipFile}},
        {"released, nothing remembered",
         L".zip",
         OurZip,
         {},
         {S::OtherNewEntry, S::Release},
         OwnedWithFile(L"", L"C:\\Later\\new.zip"),
         {}},
        {"released, no key before",
         L".zip",
         NoKey,
         {},
         {S::Associate, S::OtherNewEntry, S::Release},
         {true, L"", true, L"C:\\Later\\new.zip", false},
         RememberedState{0, Missing, L""}},
        {"kept with the New entry switched off",
         L".zip",
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         {},
         {S::Associate, S::OtherNewEntry, S::AssociateNoNew},
         OwnedWithFile(L"Tolvik.ZIP", L"C:\\Later\\new.zip"),
         RememberedState{1, L"Other.Zip", OtherZipFile}},
    });
}

// A release cut short (the process killed) leaves the extension still opening with the archiver
// until its last step, so that running it again finishes the job: each state below is one a
// release can stop in, and releasing from there ends where an uninterrupted release ends.
TEST_F(AssociationTest, ReleaseCutShortAfterAnyStepIsFinishedByARerun) {
    const RememberedState otherZip{1, L"Other.Zip", OtherZipFile};
    const RememberedState otherZov{1, L"Other.Zov", L"*"};
    const RememberedState none{0, Missing, L""};
    CheckRoundTrips({
        {"FileName given back, default still ours",
         L".zip",
         OwnedWithFile(L"Tolvik.ZIP", OtherZipFile),
         otherZip,
         {S::Release},
         OwnedWithFile(L"Other.Zip", OtherZipFile),
         otherZip},
        {"NullFile given back beside our FileName",
         L".zov",
         {true, L"Tolvik", true, OurTemplate, true},
         otherZov,
         {S::Release},
         OwnedWithNullFile(L"Other.Zov"),
         otherZov},
        {"NullFile given back, our FileName gone",
         L".zov",
         OwnedWithNullFile(L"Tolvik"),
         otherZov,
         {S::Release},
         OwnedWithNullFile(L"Other.Zov"),
         otherZov},
        {"no key before: our FileName gone, the empty ShellNew key left",
         L".zip",
         {true, L"Tolvik.ZIP", true, {}, false},
         none,
         {S::Release},
         NoKey,
         none},
        {"no key before: the ShellNew key gone",
         L".zip",
         Owned(L"Tolvik.ZIP"),
         none,
         {S::Release},
         NoKey,
         none},
    });
}

TEST_F(AssociationTest, NoDefaultValueIsToldFromAnEmptyOne) {
    CheckRoundTrips({
        {"no default value: none remembered, none given back",
         L".tgz",
         {true, {}, false, {}, false},
         {},
         {S::Associate, S::Release},
         {true, {}, false, {}, false},
         RememberedState{1, Missing, L""}},
        {"an empty default value: remembered and given back",
         L".tgz",
         {true, L"", false, {}, false},
         {},
         {S::Associate, S::Release},
         {true, L"", false, {}, false},
         RememberedState{1, L"", L""}},
        {"a Type left from an earlier setup goes when there is no default value now",
         L".tgz",
         {true, {}, false, {}, false},
         RememberedState{1, L"Other.Tgz", L""},
         {S::Associate, S::Release},
         {true, {}, false, {}, false},
         RememberedState{1, Missing, L""}},
        {"an earlier setup's state with Type \"\" still gives back an empty default",
         L".tgz",
         Owned(L"Tolvik"),
         RememberedState{1, L"", L""},
         {S::Release},
         Owned(L""),
         RememberedState{1, L"", L""}},
        {"nothing remembered at all gives an empty default, as before",
         L".tgz",
         Owned(L"Tolvik"),
         {},
         {S::Release},
         Owned(L""),
         {}},
        {"Exist 0 without a Type: the key goes",
         L".tgz",
         Owned(L"Tolvik"),
         RememberedState{0, Missing, Missing},
         {S::Release},
         NoKey,
         RememberedState{0, Missing, Missing}},
    });
}

TEST_F(AssociationTest, StockKeysWithoutDefaultValueComeBackUnchanged) {
    // As a fresh system has them: a content type and no default value.
    for (const wchar_t* extension : {L".gz", L".tgz", L".tar"}) {
        SCOPED_TRACE(Narrow(extension));
        RestoredRegKey key(HKLM, Classes(extension));
        RestoredRegKey product(HKCU, ProductKey);
        ASSERT_EQ(WriteString(HKLM, Classes(extension), L"Content Type", L"application/x-gzip"),
                  ERROR_SUCCESS);
        const RegTreeSnapshot before = TakeSnapshot(HKLM, Classes(extension), 0);
        RunStep(extension, Step::Associate);
        EXPECT_TRUE(IsOurAssociation(extension));
        RunStep(extension, Step::Release);
        const RegTreeSnapshot after = TakeSnapshot(HKLM, Classes(extension), 0);
        EXPECT_TRUE(after.exists);
        EXPECT_EQ(after.values, before.values);
        EXPECT_TRUE(after.children.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Templates.

const std::string EmptyZip("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
// Signature "ZOV" 1A, version 1, header size 24, flags 0, no entries, no data, header CRC-32.
const std::string EmptyZov("ZOV\x1A\x01\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xE6\x5E\xC5\x19", 24);

TEST_F(AssociationTest, TemplatesAreWrittenUnlessOneOfTheRightSizeIsThere) {
    struct Case {
        const char* what;
        const wchar_t* extension;
        std::optional<std::string> existing;
        std::string expected;
    };
    const Case cases[] = {
        {"zip: missing", L".zip", {}, EmptyZip},
        {"zip: 22 bytes of other content kept", L".zip", std::string(22, 'x'),
         std::string(22, 'x')},
        {"zip: too short", L".zip", std::string("PK\x05\x06"), EmptyZip},
        {"zip: too long", L".zip", EmptyZip + "!", EmptyZip},
        {"zip: empty", L".zip", std::string(), EmptyZip},
        {"zip: a zov template is the wrong size", L".zip", EmptyZov, EmptyZip},
        {"zov: missing", L".zov", {}, EmptyZov},
        {"zov: 24 bytes of other content kept", L".zov", std::string(24, 'y'),
         std::string(24, 'y')},
        {"zov: a zip template is the wrong size", L".zov", EmptyZip, EmptyZov},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestoredRegKey extension(HKLM, Classes(c.extension));
        RestoredFile file(TemplatePathFor(c.extension));
        if (c.existing) {
            ASSERT_TRUE(WriteFileBytes(file.Path(), *c.existing));
        }
        RunStep(c.extension, Step::Associate);
        EXPECT_EQ(ReadFileBytes(file.Path()), c.expected);
        std::wstring fileName;
        EXPECT_TRUE(ReadString(HKLM, Classes(std::wstring(c.extension) + L"\\ShellNew"),
                               L"FileName", fileName));
        EXPECT_EQ(fileName, file.Path());
    }
}

TEST_F(AssociationTest, ZovTemplateHeaderIsConsistent) {
    Guard(L".zov");
    RunStep(L".zov", Step::Associate);
    const std::string bytes = ReadFileBytes(ZovTemplatePath());
    ASSERT_EQ(bytes.size(), ZovTemplateSize);
    EXPECT_EQ(bytes.substr(0, 4), "ZOV\x1A");
    EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(bytes[5])), ZovTemplateSize)
        << "header size";
    EXPECT_EQ(bytes.substr(8, 12), std::string(12, '\0')) << "no entries, no data";
    // The stored checksum, checked with Windows' own CRC-32.
    using Crc32Function = DWORD(WINAPI*)(DWORD, const BYTE*, INT);
    auto crc32 = reinterpret_cast<Crc32Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlComputeCrc32")));
    ASSERT_NE(crc32, nullptr);
    DWORD stored = 0;
    std::memcpy(&stored, bytes.data() + 20, sizeof(stored));
    EXPECT_EQ(crc32(0, reinterpret_cast<const BYTE*>(bytes.data()), 20), stored);
}

TEST_F(AssociationTest, TemplateThatCannotBeWrittenIsPassedOver) {
    Guard(L".zip");
    ASSERT_TRUE(WriteFileBytes(zipTemplate_.Path(), "old"));
    {
        // Held open by someone who lets nobody write meanwhile.
        UniqueHandleKernel holder(CreateFileW(zipTemplate_.Path().c_str(), GENERIC_READ,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        RunStep(L".zip", Step::Associate);
    }
    EXPECT_EQ(ReadFileBytes(zipTemplate_.Path()), "old");
    EXPECT_EQ(Describe(ReadState(L".zip")),
              Describe({true, L"Tolvik.ZIP", true, OurTemplate, false}));
}

TEST_F(AssociationTest, NewEntryReplacesEveryValueOfTheOldShellNewKey) {
    Guard(L".zip");
    ASSERT_EQ(WriteString(HKLM, Classes(L".zip\\ShellNew"), L"NullFile", L""), ERROR_SUCCESS);
    ASSERT_EQ(WriteString(HKLM, Classes(L".zip\\ShellNew"), L"ItemName", L"Old item"),
              ERROR_SUCCESS);
    RunStep(L".zip", Step::Associate);
    std::wstring text;
    EXPECT_FALSE(ReadString(HKLM, Classes(L".zip\\ShellNew"), L"NullFile", text));
    EXPECT_FALSE(ReadString(HKLM, Classes(L".zip\\ShellNew"), L"ItemName", text));
    EXPECT_TRUE(ReadString(HKLM, Classes(L".zip\\ShellNew"), L"FileName", text));
    EXPECT_EQ(text, zipTemplate_.Path());
}

// ---------------------------------------------------------------------------------------------
// All groups at once.

TEST_F(AssociationTest, ApplyAssociationsWalksEveryExtensionOfEveryGroup) {
    GuardAllGroups();
    ASSERT_EQ(WriteString(HKLM, Classes(L".cab"), L"", L"Other.Cab"), ERROR_SUCCESS);
    SetupOptions options;
    options.Associate[ZipGroup] = true;
    options.Associate[8] = true;  // ".gz.tgz"
    options.Associate[10] = true; // ".bz2.tbz2.bz.tbz"
    options.Associate[15] = true; // ".zipx"
    options.Associate[18] = true; // beyond the groups: nothing reads it
    options.Associate[19] = true;
    options.ShellExt = true;
    ApplyAssociations(options, test::TestInstallation());

    const std::pair<const wchar_t*, ExtensionState> taken[] = {
        {L".zip", {true, L"Tolvik.ZIP", true, OurTemplate, false}},
        {L".gz", Owned(L"Tolvik")},
        {L".tgz", Owned(L"Tolvik")},
        {L".bz2", Owned(L"Tolvik")},
        {L".tbz2", Owned(L"Tolvik")},
        {L".bz", Owned(L"Tolvik")},
        {L".tbz", Owned(L"Tolvik")},
        {L".zipx", Owned(L"Tolvik")},
        {L".zov", NoKey},
        {L".cab", Owned(L"Other.Cab")},
        {L".tlz", NoKey},
        {L".tzst", NoKey},
    };
    for (const auto& [extension, expected] : taken)
        EXPECT_EQ(Describe(ReadState(extension)), Describe(expected)) << Narrow(extension);
    EXPECT_EQ(Describe(ReadRemembered(L".cab")), Describe(std::optional<RememberedState>{}));

    // Uninstall: an all-false record releases everything.
    ApplyAssociations(SetupOptions{}, test::TestInstallation());
    for (const AssociationGroup& group : AssociationGroups)
        ForEachExtension(group.extensions, [](std::wstring_view extension) {
            EXPECT_FALSE(IsOurAssociation(extension)) << Narrow(extension);
            if (extension != L".cab") {
                EXPECT_FALSE(KeyExists(HKLM, Classes(extension))) << Narrow(extension);
            }
        });
    EXPECT_EQ(Describe(ReadState(L".cab")), Describe(Owned(L"Other.Cab")));
}

TEST_F(AssociationTest, IsOurAssociationAcceptsOnlyTheTwoArchiveTypes) {
    Guard(L".zip");
    const std::pair<std::optional<std::wstring>, bool> cases[] = {
        {L"Tolvik", true},
        {L"Tolvik.ZIP", true},
        {L"tOLVIK.zip", true},
        {L"Tolvik.REV", false},
        {L"Tolvik.ZIPX", false},
        {L"Tolvik ", false},
        {L"", false},
        {std::nullopt, false},
        {L"Tolvik" + std::wstring(100, L' '), false}, // cut to the buffer, still not ours
    };
    for (const auto& [type, expected] : cases) {
        DeleteKeyTree(HKLM, Classes(L".zip"));
        if (type) {
            ASSERT_EQ(WriteString(HKLM, Classes(L".zip"), L"", *type), ERROR_SUCCESS);
        }
        EXPECT_EQ(IsOurAssociation(L".zip"), expected) << Describe(type);
    }
}

// ---------------------------------------------------------------------------------------------
// The archiver's file types.

class ProgIdTest : public testing::Test {
  protected:
    void SetUp() override {
        // Distinct texts for the three descriptions, so that each can be told apart.
        ASSERT_TRUE(WriteFileBytes(language_ / L"uninstall.lng",
                                   "***messages***\r\n:STRINGS\r\n"
                                   "IDS_TOLVIKARC Archive description\r\n"
                                   "IDS_TOLVIKZIPARC Zip description\r\n"
                                   "IDS_ZOVRECVOL Volume description\r\n"));
        ParseLanguageFile(language_ / L"uninstall.lng");
        ForgetLookedUpStringsForTests(); // an earlier case may have looked the texts up
    }
    void TearDown() override {
        ClearLanguageStore();
        ForgetLookedUpStringsForTests();
    }

    TempFolder language_{L"lng"};
    RestoredRegKey archive_{HKLM, Classes(L"Tolvik")};
    RestoredRegKey zip_{HKLM, Classes(L"Tolvik.ZIP")};
    RestoredRegKey volume_{HKLM, Classes(L"Tolvik.REV")};
    RestoredRegKey rev_{HKLM, Classes(L".rev")};
    RestoredRegKey product_{HKCU, ProductKey};
};

TEST_F(ProgIdTest, WritesTheThreeFileTypes) {
    ASSERT_EQ(std::wstring(LookupString(IDS_TOLVIKARC)), L"Archive description")
        << "the description texts were looked up before the language file was read";
    ASSERT_TRUE(RegisterProgIds(test::TestInstallation()));
    const std::wstring program = test::BinFile(L"Tolvik.exe");
    const std::wstring command = L"\"" + program + L"\" \"%1\"";
    const std::pair<std::wstring, std::wstring> expected[] = {
        {L"Tolvik", L"Archive description"},
        {L"Tolvik\\shell\\open\\command", command},
        {L"Tolvik\\DefaultIcon", program + L",0"},
        {L"Tolvik.ZIP", L"Zip description"},
        {L"Tolvik.ZIP\\shell\\open\\command", command},
        {L"Tolvik.ZIP\\DefaultIcon", program + L",0"},
        {L".rev", L"Tolvik.REV"},
        {L"Tolvik.REV", L"Volume description"},
        {L"Tolvik.REV\\shell\\open\\command", command},
        {L"Tolvik.REV\\DefaultIcon", program + L",1"},
    };
    for (const auto& [key, data] : expected) {
        std::wstring value;
        EXPECT_TRUE(ReadString(HKLM, Classes(key), L"", value)) << Narrow(key);
        EXPECT_EQ(value, data) << Narrow(key);
    }
    EXPECT_FALSE(IsOurAssociation(L".rev"));
}

TEST_F(ProgIdTest, KeepsAnIconThatIsAlreadySet) {
    const std::wstring program = test::BinFile(L"Tolvik.exe");
    struct Case {
        std::optional<std::wstring> before;
        std::wstring archive; // Tolvik and Tolvik.ZIP
        std::wstring volume;  // Tolvik.REV
    };
    const Case cases[] = {
        {std::nullopt, program + L",0", program + L",1"},
        {L"", program + L",0", program + L",1"},
        {L"C:\\Icons\\mine.ico,3", L"C:\\Icons\\mine.ico,3", L"C:\\Icons\\mine.ico,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.before));
        for (const wchar_t* progId : {L"Tolvik", L"Tolvik.ZIP", L"Tolvik.REV"}) {
            DeleteKeyTree(HKLM, Classes(progId));
            if (c.before) {
                ASSERT_EQ(WriteString(HKLM, Classes(std::wstring(progId) + L"\\DefaultIcon"), L"",
                                      *c.before),
                          ERROR_SUCCESS);
            }
        }
        ASSERT_TRUE(RegisterProgIds(test::TestInstallation()));
        const std::pair<const wchar_t*, std::wstring> expected[] = {
            {L"Tolvik\\DefaultIcon", c.archive},
            {L"Tolvik.ZIP\\DefaultIcon", c.archive},
            {L"Tolvik.REV\\DefaultIcon", c.volume},
        };
        for (const auto& [key, data] : expected) {
            std::wstring value;
            EXPECT_TRUE(ReadString(HKLM, Classes(key), L"", value)) << Narrow(key);
            EXPECT_EQ(value, data) << Narrow(key);
        }
    }
}

// Gives a key a DACL that lets everyone read and nobody write; the key is made writable again
// when the object goes, so that it can be removed.

TEST_F(ProgIdTest, AccessDeniedAtTheFirstWriteWritesNothing) {
    ASSERT_EQ(WriteString(HKLM, Classes(L"Tolvik"), L"", L"Old description"), ERROR_SUCCESS);
    ReadOnlyKey protection(HKLM, Classes(L"Tolvik"));
    ASSERT_TRUE(protection.Done());
    ASSERT_EQ(WriteString(HKLM, Classes(L"Tolvik"), L"Probe", L"x"), ERROR_ACCESS_DENIED)
        << "the key is not protected";

    EXPECT_FALSE(RegisterProgIds(test::TestInstallation()));

    std::wstring value;
    EXPECT_TRUE(ReadString(HKLM, Classes(L"Tolvik"), L"", value));
    EXPECT_EQ(value, L"Old description");
    for (const wchar_t* key :
         {L"Tolvik\\shell", L"Tolvik\\DefaultIcon", L"Tolvik.ZIP", L"Tolvik.REV", L".rev"})
        EXPECT_FALSE(KeyExists(HKLM, Classes(key))) << Narrow(key);
}

} // namespace
