#include "support/system_lock.h"

#include <windows.h>

namespace testsupport {

void* TryTakeSystemLock(const std::string& name) {
    const std::wstring wide = L"Local\\" + std::wstring(name.begin(), name.end());
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (!mutex) return nullptr;
    // An abandoned mutex (its holder ended without letting go) is free.
    const DWORD got = WaitForSingleObject(mutex, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return mutex;
    CloseHandle(mutex);
    return nullptr;
}

void ReleaseSystemLock(void* lock) {
    if (!lock) return;
    ReleaseMutex(static_cast<HANDLE>(lock));
    CloseHandle(static_cast<HANDLE>(lock));
}

}  // namespace testsupport
