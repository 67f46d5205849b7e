// The one source of the targets that build the precompiled header sets
// (cmake/precompiled_headers.cmake): each set is built beside this file's object.
