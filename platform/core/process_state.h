// The state the platform keeps for the whole process: the handle table, the heap's block list,
// the clock's speed, the remote-API link and the like. Each is made on first use and never
// destroyed, since a thread may still use it while the process ends:
//
//   Kernel& K() {
//       static Kernel* k = platform::KeepForProcess(new Kernel);
//       return *k;
//   }
//
// A shared library that carries its own copy of the platform is different: when it is unloaded,
// its copy's state would stay behind on the heap with nothing pointing at it. Such a library calls
// ReleaseProcessState from its unload hook, at a time when none of its threads runs any more.
#pragma once

namespace platform {

// Records `object` for ReleaseProcessState and returns it.
void KeepUntilRelease(void* object, void (*destroy)(void*));
template <class T>
T* KeepForProcess(T* object) {
    KeepUntilRelease(object, [](void* p) { delete static_cast<T*>(p); });
    return object;
}

// Deletes every recorded object, the last recorded first. Nothing of the platform may be used
// afterwards: this is the last act of a library being unloaded.
void ReleaseProcessState();

}  // namespace platform
