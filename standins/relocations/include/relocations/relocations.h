/* Interface of the installation relocation helper, and the test hooks of its stand-in.
 * The hooks exist in the stand-in only; product code looks up get_relocated_dir by name. */
#ifndef QV_RELOCATIONS_RELOCATIONS_H
#define QV_RELOCATIONS_RELOCATIONS_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_RELOCATIONS_API __attribute__((visibility("default")))

/* Writes the relocated path of a standard directory name into the buffer. Above 0: the
 * buffer holds the path; 0: the directory is not relocated; below 0: failure. */
QV_RELOCATIONS_API int get_relocated_dir(const char* name, char* buffer, int size);

/* From now on `name` answers `result`; with a result above 0 the bytes of `path` are
 * copied into the caller's buffer, at most its size, with a terminator only when it fits.
 * Names without an answer are not relocated. Returns 0, or -1 for a null name or when
 * the table of answers is full. */
QV_RELOCATIONS_API int qvrelocations_standin_Set(const char* name, int result, const char* path);
/* Forgets every answer and the call count. */
QV_RELOCATIONS_API void qvrelocations_standin_Reset(void);
/* Calls of get_relocated_dir since the last reset. */
QV_RELOCATIONS_API int qvrelocations_standin_CallCount(void);
/* Name, in the order of the calls since the last reset (null past the last). */
QV_RELOCATIONS_API const char* qvrelocations_standin_CalledName(int index);

#ifdef __cplusplus
}
#endif

#endif
