// Marks the names a shared build of the library exports; a static build and
// its users need no marks.
#pragma once

#if defined(TINDREL_SHARED)
#if defined(_WIN32)
#if defined(TINDREL_BUILDING)
#define TINDREL_API __declspec(dllexport)
#else
#define TINDREL_API __declspec(dllimport)
#endif
#else
#define TINDREL_API [[gnu::visibility("default")]]
#endif
#else
#define TINDREL_API
#endif
