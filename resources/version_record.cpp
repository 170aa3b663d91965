// The executable's version record, kept in a section of its own so that it
// can be read from the file, as the version label does.  Pairs of
// NUL-terminated texts: sub-block path, value.
#define PELGAR_VERSION_PAIR(key, value) key "\0" value "\0"

[[gnu::section(".pelgar_version"), gnu::used]] extern const char kPelgarVersionRecord[] =
    PELGAR_VERSION_PAIR("\\VarFileInfo\\Translation", "04E40409") PELGAR_VERSION_PAIR(
        "\\StringFileInfo\\040904E4\\FileVersion",
        "0.7") PELGAR_VERSION_PAIR("\\StringFileInfo\\040904E4\\ProductVersion", "0.7")
        PELGAR_VERSION_PAIR("\\StringFileInfo\\040904E4\\FileDescription", "Compact installer")
            PELGAR_VERSION_PAIR("\\StringFileInfo\\040904E4\\Comments", "Compact installer")
                PELGAR_VERSION_PAIR("\\StringFileInfo\\040904E4\\ProductName", "Pelgar Installer");
