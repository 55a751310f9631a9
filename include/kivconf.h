/*
 * kivconf: read-only access to the configuration of an output-management
 * installation (servers, system parameters, queue groups, queues and their
 * parameters, sections, entries and the language table).
 *
 * Ownership:
 *  - Section text buffers returned by KIVGetSection, KIVGetSections and
 *    KIVGetLanguageTable belong to the caller, who releases them with free()
 *    of the C runtime the library was built with. KIVCONF.dll allocates them
 *    with malloc() of MSVCRT.DLL: a caller built against another C runtime
 *    (UCRT, a static or debug runtime) must release them through MSVCRT.DLL.
 *  - KIVServer and KIVParameter records, queue names, and the key and value of
 *    KIVGetEntry belong to the handle; they stay valid until KIVClose (the key
 *    and value only until the next call that uses the handle).
 *  - The texts of the KIVDecode functions live in library buffers of the
 *    calling thread; that thread's next decode call overwrites them.
 *
 * Threads: any number of threads may use the library at once, each handle by
 * one thread at a time (a handle may be passed to another thread and may
 * outlive the thread that opened it). A handle reads only its own server.
 * Functions that take no handle may be called from any thread. Expanded
 * settings are written into the process environment when first looked up: on
 * POSIX, let no other thread read or change the environment meanwhile.
 */
#ifndef KIVCONF_H
#define KIVCONF_H

#include <stdint.h>

#if defined(_WIN32)
#  define KIV_API
#else
#  define KIV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes. */
#define KIV_NO_ERROR               0u
#define KIV_ERR_GENERIC            1u
#define KIV_ERR_MEMORY             2u
#define KIV_ERR_INVALID_PARAMETER  3u
#define KIV_ERR_PARAMETER_MISSING  4u
#define KIV_ERR_INVALID_HANDLE     5u
#define KIV_ERR_CONNECT            6u
#define KIV_ERR_NO_FILE           10u
#define KIV_ERR_NO_SECTION        11u
#define KIV_ERR_NO_QUEUE          12u
#define KIV_ERR_NO_GROUP          13u
#define KIV_ERR_BUFFER_TOO_SMALL  99u
#define KIV_ERR_NOT_IMPLEMENTED  127u

/* Backend types. */
#define KIV_BACKEND_TAMBRIX   0
#define KIV_BACKEND_PPD       1
#define KIV_BACKEND_RESERVED  2

/* Results of KIVGetEntry. */
#define KIV_ENTRY_SECTION   0
#define KIV_ENTRY_KEYVALUE  1
#define KIV_ENTRY_NONE      2

/* Parameter types. */
#define KIV_PARAM_DEVICE  0u
#define KIV_PARAM_JOB     1u
#define KIV_PARAM_QUEUE   2u

/* Data types. */
#define KIV_DATATYPE_INTEGER  0u
#define KIV_DATATYPE_FLOAT    1u
#define KIV_DATATYPE_STRING   2u

/* Range kinds. */
#define KIV_RANGE_MINMAX  0u
#define KIV_RANGE_LIST    1u
#define KIV_RANGE_NUMBER  2u
#define KIV_RANGE_NONE    3u

typedef struct KIVHandle KIVHandle;          /* opaque */
typedef struct KIVServer { char *name; char *host; int32_t port; } KIVServer;
typedef struct KIVValue {
    uint32_t unset;                                      /* 1 = no value */
    union { int32_t i; float f; char *s; void *p; } v;   /* pointer-sized slot */
} KIVValue;
typedef struct KIVRange {
    union { int32_t i; float f; } first;
    union { int32_t i; float f; } second;
    KIVValue *values;                                    /* range kind 1 only */
} KIVRange;
typedef struct KIVParameter {
    char *name; char *displayName;
    uint32_t type; uint32_t dataType; uint32_t rangeKind;
    KIVValue value; KIVRange range;
} KIVParameter;

KIV_API KIVHandle  *KIVInit(const char *host, uint32_t port, int32_t type,
                            const char *localPath, void *userValue, uint32_t *error);
KIV_API uint32_t    KIVClose(KIVHandle *h);
KIV_API uint32_t    KIVConnect(KIVHandle *h);
KIV_API uint32_t    KIVDisconnect(KIVHandle *h);
KIV_API int32_t     KIVGetEntry(KIVHandle *h, const char *line, char **key, char **value);
KIV_API uint32_t    KIVGetSection(KIVHandle *h, const char *file, const char *section, char **buffer);
KIV_API uint32_t    KIVGetSections(KIVHandle *h, const char *file, char **buffer);
KIV_API uint32_t    KIVGetLanguageTable(KIVHandle *h, const char *language, char **buffer);
KIV_API uint32_t    KIVGetParamType(const char *text);
KIV_API uint32_t    KIVGetParamDataType(const char *text);
KIV_API uint32_t    KIVGetValue(KIVValue *value, uint32_t dataType, const char *text);
KIV_API uint32_t    KIVGetRange(KIVRange *range, uint32_t dataType, char *text);
KIV_API const char *KIVDecodeParamType(uint32_t type);
KIV_API const char *KIVDecodeParamDataType(uint32_t dataType);
KIV_API const char *KIVDecodeValue(const KIVValue *value, uint32_t dataType);
KIV_API const char *KIVDecodeRange(const KIVRange *range, uint32_t dataType, uint32_t rangeKind);
KIV_API uint32_t    KIVGetServers(KIVHandle *h, KIVServer **array, int32_t capacity, uint32_t *count);
KIV_API uint32_t    KIVGetSysParameters(KIVHandle *h, KIVParameter **array, int32_t capacity, uint32_t *count);
KIV_API uint32_t    KIVGetQueues(KIVHandle *h, const char *group, const char **array, int32_t capacity, uint32_t *count);
KIV_API uint32_t    KIVGetQueueParameters(KIVHandle *h, const char *queue, KIVParameter **array, int32_t capacity, uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* KIVCONF_H */
