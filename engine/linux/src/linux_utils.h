// Platform helpers of the engine: number-to-text conversion, path joining,
// the sounds directory, the device id and the debug environment variables.
#pragma once

#ifdef __cplusplus
extern "C"
{
#endif

    char* ltoa(long value, char* buffer, int radix);
    char* itoa(int value, char* buffer, int radix);

    // Every part followed by "/", then one trailing "/" removed. The list ends
    // with a null. The result comes from malloc (release with free); null when
    // memory runs out.
    char* linux_build_path(const char* first, ...);

    void linux_set_sounds_dir(const char* dir);
    const char* linux_get_sounds_dir(void);

    // Hardware address of eth0 ("00:11:22:33:44:55"), else a random number;
    // computed once per process.
    const char* linux_get_unique_id(void);

    int linux_get_brapi_debug_filename(char* buffer, int size);
    int linux_get_brapi_debug_level(void);
    int linux_get_gips_debug_filename(char* buffer, int size);

#ifdef __cplusplus
}
#endif
