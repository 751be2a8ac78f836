// COM started on first use: each case runs on a thread of its own, so what earlier cases left on
// the test's main thread counts for nothing.
#include "system/com.h"

#include "support/handles.h"
#include "system/windows_version.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <optional>
#include <string>
#include <thread>

using namespace tolvik;

namespace {

// The calling thread's apartment, single- or multithreaded, or nothing when COM is not started
// there (an implicit share of another thread's multithreaded apartment counts as nothing).
enum class Kind { Single, Multi };
std::optional<Kind> Apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier)) || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
        return std::nullopt;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? Kind::Single : Kind::Multi;
}

template <typename F> void OnNewThread(F f) {
    std::thread(f).join();
}

TEST(ComOnFirstUse, StartsWhenFirstUsedAndEndsWithTheScope) {
    OnNewThread([] {
        {
            ComOnFirstUse com;
            EXPECT_FALSE(Apartment().has_value()) << "nothing is started before it is needed";
            ASSERT_TRUE(UseCom());
            EXPECT_EQ(Apartment(), Kind::Single);
            EXPECT_TRUE(UseCom()) << "a second use finds it started";
            ComPtr<IShellLinkW> link;
            EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_IShellLinkW, link.PutVoid())));
        }
        EXPECT_FALSE(Apartment().has_value()) << "ended with the scope";
        // A use after the end starts it again.
        ComOnFirstUse again;
        EXPECT_TRUE(UseCom());
        EXPECT_EQ(Apartment(), Kind::Single);
    });
}

TEST(ComOnFirstUse, AThreadThatIsMultithreadedAlreadyStaysSoAndKeepsItsCom) {
    OnNewThread([] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        {
            ComOnFirstUse com;
            EXPECT_TRUE(UseCom());
            EXPECT_EQ(Apartment(), Kind::Multi);
        }
        EXPECT_EQ(Apartment(), Kind::Multi) << "the scope ends only what it started";
        CoUninitialize();
    });
}

// The callers need not start COM themselves: the WMI question starts it.
TEST(ComOnFirstUse, WmiIsAskedOnAThreadWithoutCom) {
    ResetVersionCachesForTests(); // no stated answer
    OnNewThread([] {
        ComOnFirstUse com;
        const std::optional<std::wstring> name = QueryWmiOsName();
        ASSERT_TRUE(name.has_value());
        EXPECT_NE(name->find(L"Windows"), std::wstring::npos) << name->c_str();
    });
}

} // namespace
