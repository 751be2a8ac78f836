// COM for the program's thread, started when something first needs it: a silent uninstall that
// needs no COM object never pays for starting it.
#pragma once

namespace tolvik {

// True when COM objects can be made on the calling thread. The first call on a thread starts COM
// there (apartment threaded) and sets the process's COM security: no object may bring its own
// marshalling code, and none may reach out to activate anything on this process's behalf.
// Every use of COM calls this first.
bool UseCom() noexcept;

// Ends COM on the calling thread if UseCom started it there; the next UseCom starts it again.
void EndCom() noexcept;

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: from now on UseCom refuses on the calling thread, as where COM cannot be
// started, so that what needs the desktop's shell finds it out of reach.
void RefuseComOnThisThreadForTests() noexcept;
#endif

// Ends, when the scope ends, COM that UseCom started meanwhile on this thread.
class ComOnFirstUse {
  public:
    ComOnFirstUse() noexcept = default;
    ComOnFirstUse(const ComOnFirstUse&) = delete;
    ComOnFirstUse& operator=(const ComOnFirstUse&) = delete;
    ~ComOnFirstUse() { EndCom(); }
};

} // namespace tolvik
