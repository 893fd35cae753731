/* The sanitizers' set-up, linked into every program of the sanitizer build (MORVZARN_SANITIZE):
 * each program carries its options and leak suppressions itself, so that it is checked the same
 * whoever starts it, from wherever, and with whatever environment, and reads no file for it. The
 * sanitizers read these before ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS, which still win. */

#define SANITIZER_HOOK __attribute__((visibility("default"), used))

SANITIZER_HOOK const char *__asan_default_options(void)
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1";
}

SANITIZER_HOOK const char *__lsan_default_options(void)
{
    return "print_suppressions=0";
}

/* Every undefined behaviour ends the process (-fno-sanitize-recover=all) with its stack. */
SANITIZER_HOOK const char *__ubsan_default_options(void)
{
    return "print_stacktrace=1:halt_on_error=1";
}

/* Leaks that are not ours, reported at exit by LeakSanitizer. Each names the library whose own
 * allocation it is and why it is not a fault of the code under test. */
SANITIZER_HOOK const char *__lsan_default_suppressions(void)
{
    return
        /* The Steam bridge is never deleted: it lives until the process ends, with the library
         * object of its last load, as the launcher keeps the Steam library loaded
         * (app/launcher/component.cpp). */
        "leak:steamForTheProcess\n"
        "leak:Steam::load\n";
}
