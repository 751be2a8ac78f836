#include "system/com.h"

#include <windows.h>

#include <objbase.h>

namespace tolvik {

namespace {

struct ComState {
    bool started = false; // CoInitializeEx succeeded here: EndCom owes one CoUninitialize
    bool usable = false;  // COM can be used on this thread (started here or before us)
#ifdef TOLVIK_TEST_SEAMS
    bool refused = false; // UseCom refuses on this thread
#endif
};

ComState& ThreadState() noexcept {
    thread_local ComState state;
    return state;
}

bool& ProcessSecurityTried() noexcept {
    static bool tried = false;
    return tried;
}

} // namespace

bool UseCom() noexcept {
    ComState& state = ThreadState();
    if (state.usable)
        return true;
#ifdef TOLVIK_TEST_SEAMS
    if (state.refused)
        return false;
#endif
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    state.started = SUCCEEDED(hr);
    // A thread that another part of the process made multithreaded can use COM as it is.
    state.usable = state.started || hr == RPC_E_CHANGED_MODE;
    if (state.usable && !ProcessSecurityTried()) {
        ProcessSecurityTried() = true;
        // Objects come back from Explorer's process: none may bring its own marshalling code,
        // and none may reach out to activate anything on this process's behalf.
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                             RPC_C_IMP_LEVEL_IDENTIFY, nullptr,
                             EOAC_NO_CUSTOM_MARSHAL | EOAC_DISABLE_AAA, nullptr);
    }
    return state.usable;
}

void EndCom() noexcept {
    ComState& state = ThreadState();
    if (state.started)
        CoUninitialize();
    state.started = false;
    state.usable = false;
}

#ifdef TOLVIK_TEST_SEAMS
void RefuseComOnThisThreadForTests() noexcept {
    EndCom();
    ThreadState().refused = true;
}
#endif

} // namespace tolvik
