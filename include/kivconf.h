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
 *    The same holds for the strings and lists that KIVGetValue and
 *    KIVGetRange put into the caller's records.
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
 *
 * Result codes: every function that takes a handle answers 5 for a null
 * handle (KIVGetEntry: KIV_ENTRY_NONE), and one that needs memory answers 2
 * when it runs out, on top of the codes listed with it.
 *
 * Lists (KIVGetServers, KIVGetSysParameters, KIVGetQueues,
 * KIVGetQueueParameters): *count always receives the length of the list.
 * With capacity below it (or negative) the answer is 99 and the array is left
 * alone, so a caller may ask with capacity 0 first, then again with an array
 * of *count entries; with room, the first *count slots receive the entries
 * (pointers the handle owns) and the answer is 0. A non-empty list with a
 * null array gives 4.
 *
 * Section text buffer (KIVGetSection, KIVGetLanguageTable): one block of
 * lines, each ended by a zero byte, and one more zero byte after the last, so
 * that the first empty line ends it. The file's own empty lines are dropped,
 * line feeds become the zero bytes (a carriage return before one stays at the
 * end of its line), and a UTF-8 byte-order mark is removed. Walk it with
 *     for (char *line = buf; *line; line += strlen(line) + 1) ...
 * and take each line apart with KIVGetEntry.
 * Section list (KIVGetSections): the same layout, one line per section header
 * of the file, holding the section's name, in file order, duplicates kept.
 */
#ifndef KIVCONF_H
#define KIVCONF_H

#include <stdint.h>

/* The version of kivconf this header belongs to. */
#define KIVCONF_VERSION_MAJOR  1
#define KIVCONF_VERSION_MINOR  0
#define KIVCONF_VERSION_PATCH  0
#define KIVCONF_VERSION        "1.0.0"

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

/* Opens a handle on the installation: host and port name its server, type
 * the backend (KIV_BACKEND_*), localPath an optional local file whose
 * directory is read first; userValue is kept in the handle, unread. error
 * (may be null) receives the result code. Returns the handle, which the caller
 * releases with KIVClose, or null:
 *   127 type 2; 3 any other unknown type; 4 host null; 2 out of memory;
 *   6 the server cannot be reached (backend 1 also: host "" and no
 *     KELDPPDHOST).
 * Backend 0 (localPath names an existing file: its directory is read, the file
 * is the server file; else everything comes from host:port) also answers null
 * with 6 when a file is neither local nor fetched, 1 when a local file cannot
 * be read. Backend 1 (localPath: the local directory, or null) returns the
 * handle even when loading failed part way: *error then holds 1, 2, 6, 10, 11
 * or 13, and the handle serves what was read. */
KIV_API KIVHandle  *KIVInit(const char *host, uint32_t port, int32_t type,
                            const char *localPath, void *userValue, uint32_t *error);
/* Disconnects the handle if connected and releases it with everything it
 * owns; buffers already handed out stay the caller's. 0, or 5. */
KIV_API uint32_t    KIVClose(KIVHandle *h);
/* Connects to the handle's current server. 0; 6 no current server or no
 * answer. Backend 1 on "localhost" reads local files and succeeds at once.
 * Reads connect on their own when needed. */
KIV_API uint32_t    KIVConnect(KIVHandle *h);
/* Ends the handle's connection; 0 also when not connected. */
KIV_API uint32_t    KIVDisconnect(KIVHandle *h);
/* Takes one line apart (a copy of at most 4095 bytes, in the handle):
 *   KIV_ENTRY_SECTION   "[name]": *key the name, *value null;
 *   KIV_ENTRY_KEYVALUE  "key=value" or "key value": both set, value may be "";
 *   KIV_ENTRY_NONE      a blank line, a "#" comment, or a null argument.
 * Blanks around key and value, and one double quote at either end of the
 * value, are removed. Key and value live in the handle until its next call. */
KIV_API int32_t     KIVGetEntry(KIVHandle *h, const char *line, char **key, char **value);
/* A whole file (section null) or one section of it as a new section text
 * buffer in *buffer (null on failure). A section begins with its header line;
 * backend 0 takes names ignoring the case of A to Z and includes sub-sections
 * ("name\..."). 0; 4 buffer or file null; 11 no such section; 6 the file is
 * neither local nor on the server (backend 1: 10, and 6 when the server
 * cannot be reached); 1 a local file cannot be read (backend 1: or is
 * malformed). */
KIV_API uint32_t    KIVGetSection(KIVHandle *h, const char *file, const char *section, char **buffer);
/* The file's section list in *buffer (null on failure). Codes as KIVGetSection,
 * without 11. */
KIV_API uint32_t    KIVGetSections(KIVHandle *h, const char *file, char **buffer);
/* The language file as a section text buffer: backend 0 reads
 * "<language>.ini" of the configuration cache, backend 1 "kivconfig.<language>".
 * Codes as KIVGetSection; 4 language null; 3 a language name so long that
 * the file name would not fit 255 bytes (backend 0: more than 217 bytes). */
KIV_API uint32_t    KIVGetLanguageTable(KIVHandle *h, const char *language, char **buffer);
/* "device" and "queue" (A to Z folded) give KIV_PARAM_DEVICE and
 * KIV_PARAM_QUEUE, any other text or null KIV_PARAM_JOB. */
KIV_API uint32_t    KIVGetParamType(const char *text);
/* "integer" and "float" (A to Z folded) give KIV_DATATYPE_INTEGER and
 * KIV_DATATYPE_FLOAT, any other text or null KIV_DATATYPE_STRING. */
KIV_API uint32_t    KIVGetParamDataType(const char *text);
/* Fills *value from the text: an integer's leading number (clamped to 32
 * bits), a float (clamped to +-HUGE_VALF), or a copy of a string the caller
 * releases with free(). Null or empty text, an unknown data type or a string
 * that cannot be copied leave the value unset (unset = 1). Always 0; a null
 * value is ignored. */
KIV_API uint32_t    KIVGetValue(KIVValue *value, uint32_t dataType, const char *text);
/* Fills *range from the text and returns its range kind; the text is
 * written to (each "|" becomes a zero byte).
 *   "a|b|c"  KIV_RANGE_LIST: first and second the number of values, values a
 *            calloc'd array of them read as by KIVGetValue (the caller frees
 *            the strings, then the array); values null, or some of them
 *            unset, when memory ran out;
 *   "a,b"    KIV_RANGE_MINMAX for integers and floats: first and second;
 *   "n"      KIV_RANGE_NUMBER for strings whose leading number n is not 0;
 *   anything else, null or empty text, or a null range: KIV_RANGE_NONE. */
KIV_API uint32_t    KIVGetRange(KIVRange *range, uint32_t dataType, char *text);
/* "DEVICE", "JOB", "QUEUE", else "UNKNOWN" (constant texts). */
KIV_API const char *KIVDecodeParamType(uint32_t type);
/* "INTEGER", "FLOAT", "STRING", else "UNKNOWN" (constant texts). */
KIV_API const char *KIVDecodeParamDataType(uint32_t dataType);
/* The value as text: "%d", "%f", or the string (at most 255 bytes; "" when
 * unset). Numbers print their slot even when unset; null value or an unknown
 * data type: "". The text is the calling thread's until its next decode. */
KIV_API const char *KIVDecodeValue(const KIVValue *value, uint32_t dataType);
/* The range as text: "first,second", the values joined by "|" (only those
 * that fit 4095 bytes whole), "%d", or "" for KIV_RANGE_NONE, an unknown
 * kind or a null range. The text is the calling thread's until its next
 * decode. */
KIV_API const char *KIVDecodeRange(const KIVRange *range, uint32_t dataType, uint32_t rangeKind);
/* The servers known to the handle (list protocol above); 4 count null. */
KIV_API uint32_t    KIVGetServers(KIVHandle *h, KIVServer **array, int32_t capacity, uint32_t *count);
/* The system parameters (list protocol above); 4 count null. */
KIV_API uint32_t    KIVGetSysParameters(KIVHandle *h, KIVParameter **array, int32_t capacity, uint32_t *count);
/* The names of a group's queues (list protocol above; the names are the
 * handle's), loaded at the first call for the group; "default" lists every
 * queue. *count is 0 when the group cannot be listed. 4 group or count null; 13 no such group;
 * backend 0: 6 for a group the handle does not know, or when its queue file is
 * neither local nor on the server, 1 a local file cannot be read. */
KIV_API uint32_t    KIVGetQueues(KIVHandle *h, const char *group, const char **array, int32_t capacity, uint32_t *count);
/* A queue's parameters (list protocol above), loaded at the first call for
 * the queue; a queue that no file describes has none. 4 queue or count null;
 * 12 the queue cannot be entered; backend 0: 6 or 1 as KIVGetSection for its
 * queue file; backend 1: the codes of KIVGetSection for the queue's file. */
KIV_API uint32_t    KIVGetQueueParameters(KIVHandle *h, const char *queue, KIVParameter **array, int32_t capacity, uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* KIVCONF_H */
