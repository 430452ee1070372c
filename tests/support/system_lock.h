// A lock shared by every process of the session, by name: what tests running
// side by side use to take a resource (a COM pair) one at a time. A lock whose
// holder ended without letting go is free again.
#pragma once
#include <string>

namespace testsupport {

// The held lock, or null when another holds it or it cannot be made.
void* TryTakeSystemLock(const std::string& name);
void ReleaseSystemLock(void* lock);

}  // namespace testsupport
