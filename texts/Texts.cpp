#include "texts/Texts.h"

namespace texts {

namespace {

// The rows only the Linux program shows (a Windows package's parts where
// Windows programs do not run, the package found at start-up, the welcome
// page's links, which the system's browser control follows on Windows)
// are left empty in the Windows program, which must stay within its size budget.
#ifdef _WIN32
#define LINUX_ONLY(english, russian) "", ""
#else
#define LINUX_ONLY(english, russian) english, russian
#endif

// clang-format off
constexpr Entry kTable[] = {
    // --- Start-up: the package to install (Linux); {1} the package or its
    // settings file as given ---
    {Id::kNoSettingsBeside, LINUX_ONLY(
     "There is no package to install: the settings file {1} is not beside the program.\n"
     "Start it with the package: pelgar PACKAGE-FOLDER, or pelgar PACKAGE-FOLDER/Setup.exe "
     "for the package's Windows installer; or open the package folder with Pelgar Installer.",
     "Нет пакета для установки: рядом с программой нет файла настроек {1}.\n"
     "Запустите её с пакетом: pelgar ПАПКА-ПАКЕТА или pelgar ПАПКА-ПАКЕТА/Setup.exe для "
     "установщика пакета для Windows; или откройте папку пакета в Pelgar Installer.")},
    {Id::kPackageNotThere, LINUX_ONLY(
     "The package {1} is not there: {2}.", "Пакета {1} нет: {2}.")},
    {Id::kNotAPackage, LINUX_ONLY(
     "{1} is not a package: it holds no settings file (the installer's name with .ini).",
     "{1} — не пакет: в нём нет файла настроек (имя установщика с расширением .ini).")},
    {Id::kSeveralSettingsFiles, LINUX_ONLY(  // {2}: their names
     "{1} holds several settings files ({2}): name the installer, as in pelgar {1}/Setup.exe.",
     "В {1} несколько файлов настроек ({2}): укажите установщик, например pelgar {1}/Setup.exe.")},
    {Id::kNoSettingsForInstaller, LINUX_ONLY(  // {2}: the settings file's name
     "The installer {1} has no settings file {2} beside it.",
     "Рядом с установщиком {1} нет файла настроек {2}.")},
    {Id::kCannotOpenPackageFolder, LINUX_ONLY(
     "Cannot open the package folder {1}: {2}.",
     "Не удаётся открыть папку пакета {1}: {2}.")},
    // Arguments given to the program that it does not know, without
    // --unattended (files dropped on it): {1} the arguments.
    {Id::kArgumentsNotKnown,
     "Pelgar Installer does not know what to do with: {1}\n"
     "Start it without arguments to install its package (do not drop files on it), or see "
     "--help.",
     "Pelgar Installer не знает, что делать с: {1}\n"
     "Запустите его без аргументов, чтобы установить его пакет (не перетаскивайте на него "
     "файлы), или см. --help."},

    // --- The installer window ---
    {Id::kExitCaption, "Exit", "Выход"},
    {Id::kBrowseCaption, "Browse", "Обзор..."},
    {Id::kInstallCaption, "Install", "Установить"},
    {Id::kRussianOptionCaption, "Russian version", "Рус. версия"},
    {Id::kShortcutOptionCaption, "Create shortcut", "Создать ярлык"},
    {Id::kCancelCaption, "Cancel", "Отмена"},
    {Id::kFinishCaption, "Finish", "Закрыть"},
    {Id::kWarningCaption, "Warning", "Внимание"},
    {Id::kFolderNotEmptyQuestion,
     "Directory you have selected is not empty. Do you want to continue?",
     "Выбранная Вами директория содержит файлы. Вы хотите продолжить?"},

    // --- A link clicked on the welcome page: {1} the file or the link ---
    {Id::kLinkToProgram, LINUX_ONLY(
     "The welcome page links to a program:\n{1}\n\nStart it?",
     "Страница приветствия ссылается на программу:\n{1}\n\nЗапустить её?")},
    {Id::kLinkToOtherScheme, LINUX_ONLY(
     "The welcome page links to something that is not a web page:\n{1}\n\nOpen it with the "
     "program the desktop has for it?",
     "Страница приветствия ссылается не на веб-страницу:\n{1}\n\nОткрыть ссылку программой, "
     "которую для неё назначила система?")},
    {Id::kLinkOutside, LINUX_ONLY(
     "The welcome page links to a file outside the installer's folder, which is not opened:\n{1}",
     "Страница приветствия ссылается на файл вне папки установщика; он не открывается:\n{1}")},
    {Id::kLinkMissing, LINUX_ONLY(
     "The file the welcome page links to is not there:\n{1}",
     "Файла, на который ссылается страница приветствия, нет:\n{1}")},

    // --- A game's folder that is refused: {1} the folder ---
    {Id::kRefusedGothic, "No GothicMod.exe or Gothic.exe in the System folder of {1}.",
     "В папке System в {1} нет ни GothicMod.exe, ни Gothic.exe."},
    {Id::kRefusedG2notr, "No Gothic2.exe in the System folder of {1}.",
     "В папке System в {1} нет Gothic2.exe."},
    {Id::kRefusedGoth3c, "No Gothic3.exe in {1}.", "В {1} нет Gothic3.exe."},

    // --- The folder picker: {1} the product's name ---
    {Id::kPromptSimple,
     "Select a destination directory where '{1}' will be installed.",
     "Выбор директории для установки '{1}'."},
    {Id::kPromptGothic,
     "Please, show the path to 'Gothic' directory.",
     "Укажите путь к установленной игре 'Готика'."},
    {Id::kPromptG2notr,
     "Please, show the path to 'Gothic 2: Night of The Raven' directory.",
     "Укажите путь к установленной игре 'Готика 2: Ночь Ворона'."},
    {Id::kPromptGoth3c,
     "Please, show the path to 'Gothic 3' directory.",
     "Укажите путь к установленной игре 'Готика 3'."},

    // --- The sequence: {1} the step's name, {2} its number, {3} the count,
    // {4} and {5} megabytes written and to write ---
    {Id::kStep, "Installing: {1} ({2} of {3})", "Установка: {1} ({2} из {3})"},
    {Id::kStepWritten,
     "Installing: {1} ({2} of {3}), {4} MB written",
     "Установка: {1} ({2} из {3}), записано {4} МБ"},
    {Id::kStepWrittenOfTotal,
     "Installing: {1} ({2} of {3}), {4} of {5} MB written",
     "Установка: {1} ({2} из {3}), записано {4} из {5} МБ"},
    {Id::kTenths, "{1}.{2}", "{1},{2}"},
    {Id::kStopQuestion,
     "Stop the installation? What has been installed so far stays in {1}.",
     "Прервать установку? Уже установленное останется в {1}."},
    {Id::kStoppedNotice,
     "The installation was stopped and is incomplete. What was installed so far is in {1}.",
     "Установка прервана и не завершена. Уже установленное осталось в {1}."},
    {Id::kEndedWithExitCode,
     "Installation failed: {1} ended with exit code {2}",
     "Ошибка установки: {1} завершился с кодом {2}"},
    // Unattended, a step that changed nothing for the limit: {1} the program,
    // {2} the seconds.
    {Id::kStepWroteNothing,
     "Installation failed: {1} changed nothing in the destination for {2} s and was ended: it "
     "waits for an answer (another tool's installer shows its wizard). A container must "
     "extract silently given e -o\"<folder>\" -y; --idle-limit waits longer",
     "Ошибка установки: {1} ничего не изменил в папке установки за {2} с и был остановлен: он "
     "ждёт ответа (установщик другой программы показывает мастер). Контейнер должен молча "
     "распаковываться по e -o\"<папка>\" -y; --idle-limit ждёт дольше"},
    {Id::kCannotStart,
     "Installation failed: {1} cannot be started: {2}",
     "Ошибка установки: не удаётся запустить {1}: {2}"},
    {Id::kNoDesktopKnown,
     "No shortcut was written: no desktop folder is known.",
     "Ярлык не создан: папка рабочего стола неизвестна."},
    {Id::kNoDesktopFolder,  // {1}: the system's error, which names the folder
     "No shortcut was written: the desktop folder does not exist. {1}.",
     "Ярлык не создан: папки рабочего стола нет. {1}."},
    {Id::kNameLeavesFolder,
     "Nothing was installed: the product name \"{1}\" leads out of the chosen folder.",
     "Ничего не установлено: название продукта \"{1}\" ведёт за пределы выбранной папки."},
    {Id::kNameWindowsCannotHold,
     "Nothing was installed: the product name \"{1}\" is no folder name Windows can hold "
     "(none of < > : \" | ? *, no device name such as CON, no dot or blank at the end).",
     "Ничего не установлено: название продукта \"{1}\" не может быть именем папки в Windows "
     "(без < > : \" | ? *, не имя устройства вроде CON, без точки или пробела в конце)."},
    {Id::kFolderWindowsCannotHold,
     "Nothing was installed: the folder \"{1}\" cannot be given to a Windows program (no \\ "
     "or \" in a folder name, none of < > : | ? *, no device name such as CON, no dot or blank "
     "at the end of a name). Choose another folder.",
     "Ничего не установлено: папку \"{1}\" нельзя передать программе Windows (в имени папки "
     "не должно быть \\ и \", < > : | ? *, имени устройства вроде CON, точки или пробела в "
     "конце). Выберите другую папку."},
    {Id::kAnotherInstallation,
     "Nothing was installed: another installation into {1} is running. Wait until it ends.",
     "Ничего не установлено: в {1} уже идёт другая установка. Дождитесь её окончания."},
    // {1} the folder, {2} the system's reason; what to do differs by system.
    {Id::kFolderNotWritable,
#ifdef _WIN32
     "Nothing was installed: this user may not write in the folder {1} ({2}). Choose another "
     "folder, or run the installer as administrator.",
     "Ничего не установлено: этому пользователю нельзя записывать в папку {1} ({2}). Выберите "
     "другую папку или запустите установщик от имени администратора."},
#else
     "Nothing was installed: this user may not write in the folder {1} ({2}). Choose another "
     "folder, or run the installer as a user who may write there.",
     "Ничего не установлено: этому пользователю нельзя записывать в папку {1} ({2}). Выберите "
     "другую папку или запустите установщик от имени пользователя, которому можно туда "
     "записывать."},
#endif

    // --- Why what bears a container's name cannot be a program ---
    {Id::kIsFolder, "it is a folder, not a program", "это папка, а не программа"},
    {Id::kIsFifo, "it is a named pipe (FIFO), not a program",
     "это именованный канал (FIFO), а не программа"},
    {Id::kIsDevice, "it is a device, not a program", "это устройство, а не программа"},
    {Id::kIsSocket, "it is a socket, not a program", "это сокет, а не программа"},

    // --- A container this system does not run as it is: {1} its name ---
    {Id::kNotAProgramHere, LINUX_ONLY(
     "Installation failed: {1} is not a program this system can run.",
     "Ошибка установки: {1} не является программой, которую может запустить эта система.")},
    {Id::kNeedsWine, LINUX_ONLY(
     "Installation failed: {1} is a Windows program, and Wine, which could run it, is not "
     "installed.",
     "Ошибка установки: {1} — программа для Windows, а Wine, который мог бы её запустить, "
     "не установлен.")},
    {Id::kNeedsProton, LINUX_ONLY(
     "Installation failed: {1} is a Windows program, and the Proton build that made the game's "
     "prefix, the only one that may run it there, was not found.",
     "Ошибка установки: {1} — программа для Windows, а сборка Proton, создавшая префикс игры "
     "(только ей можно запускать программы в нём), не найдена.")},
    {Id::kArchiveLibraryCannotRead, LINUX_ONLY(  // {2}: what the library says
     "Installation failed: {1} could not be extracted: this system's archive library cannot "
     "read its archive ({2}), and Wine, which could run it, is not installed.",
     "Ошибка установки: {1} не распакован: библиотека архивов этой системы не читает его "
     "архив ({2}), а Wine, который мог бы запустить его, не установлен.")},
    {Id::kExtractionFailed, LINUX_ONLY(  // {2}: the reason, {3}: the destination
     "Installation failed: {1} could not be extracted: {2}. The installation is incomplete; "
     "what was extracted so far stays in {3}.",
     "Ошибка установки: {1} не распакован: {2}. Установка не завершена; уже распакованное "
     "осталось в {3}.")},
    {Id::kTooLittleRoom, LINUX_ONLY(  // {2} megabytes needed, {3} free, {4} the destination
     "Installation failed: {1} needs {2} MB, {3} MB are free in {4}.",
     "Ошибка установки: {1} требует {2} МБ, а в {4} свободно {3} МБ.")},

    // --- Why an archive cannot be extracted: {1} the entry ---
    {Id::kReasonWithDetail, LINUX_ONLY(
     "{1} ({2})", "{1} ({2})")},  // {2}: the library's words
    {Id::kReasonUnreadable, LINUX_ONLY(
     "its archive cannot be read", "его архив не читается")},
    {Id::kReasonDamaged, LINUX_ONLY(
     "the archive is damaged or incomplete", "архив повреждён или неполон")},
    {Id::kReasonDamagedIn, LINUX_ONLY(
     "the archive is damaged or incomplete in \"{1}\"",
     "архив повреждён или неполон в «{1}»")},
    {Id::kReasonUnsupported, LINUX_ONLY(
     "the archive uses a method that is not supported",
     "архив использует неподдерживаемый метод")},
    {Id::kReasonUnsafeEntry,  // also the Windows record's refusal of the records' folder
     "the archive holds an unsafe entry \"{1}\"",
     "архив содержит небезопасный элемент «{1}»"},
    {Id::kReasonNotForContainer, LINUX_ONLY(
     "\"{1}\" is encrypted or packed with a method other than stored and deflated, which the "
     "container program cannot extract on Windows",
     "«{1}» зашифрован или сжат методом, отличным от stored и deflated: программа-контейнер "
     "не распакует его в Windows")},
    {Id::kReasonFolderRefused, LINUX_ONLY(
     "the folder refused it", "не удалось записать в папку")},
    {Id::kReasonNotWritten, LINUX_ONLY(
     "\"{1}\" could not be written", "не удалось записать «{1}»")},
    {Id::kReasonNoRoom, LINUX_ONLY(
     "there is not enough free space", "не хватает места")},
    {Id::kReasonStopped, LINUX_ONLY(
     "the extraction was stopped", "распаковка прервана")},

    // --- The registry file: {1} its path ---
    {Id::kRegistryOutsidePrefix, LINUX_ONLY(  // {2}: the destination
     "The registry file {1} was not applied: {2} is in no Wine prefix, and there is no reg "
     "program to apply it.",
     "Файл реестра {1} не применён: {2} не находится в префиксе Wine, а программы reg, "
     "которая применила бы его, нет.")},
    {Id::kRegistryNoWineForPrefix, LINUX_ONLY(  // {2}: the prefix
     "The registry file {1} was not applied: no Wine that may touch the game's prefix {2} was "
     "found.",
     "Файл реестра {1} не применён: не найден Wine, которому можно доверить префикс игры {2}.")},
    {Id::kRegistryNotInWorkingFolder, LINUX_ONLY(  // {2}: the working folder
     "The registry file {1} was not applied: the installer looks for it in the folder it was "
     "started from ({2}); start the installer from the package folder.",
     "Файл реестра {1} не применён: установщик ищет его в папке, из которой запущен ({2}); "
     "запустите установщик из папки пакета.")},
    {Id::kRegistryNotAFile, LINUX_ONLY(
     "The registry file {1} was not applied: it is a FIFO, a device or a socket, not a file.",
     "Файл реестра {1} не применён: это канал, устройство или сокет, а не файл.")},

    // --- A Steam game's folder: {1} the destination ---
    {Id::kSteamNoManifest, LINUX_ONLY(  // {2}: steamapps, {3}: the game's folder name
     "The installation did not start: {1} is a Steam game's folder, and its Wine prefix cannot "
     "be told: no appmanifest_<id>.acf in {2} names the folder {3}.",
     "Установка не начата: {1} — папка игры Steam, а её префикс Wine не определить: ни один "
     "appmanifest_<id>.acf в {2} не называет папку {3}.")},
    {Id::kSteamNoPrefix, LINUX_ONLY(  // {2}: the prefix the manifest names
     "The installation did not start: {1} is a Steam game's folder, and its Wine prefix cannot "
     "be told: {2} does not exist (start the game once in Steam).",
     "Установка не начата: {1} — папка игры Steam, а её префикс Wine не определить: {2} не "
     "существует (запустите игру один раз в Steam).")},

    // --- The unattended mode ---
    {Id::kUnknownInstallType,  // {1}: itype
     "The package cannot be installed: its install type \"{1}\" is none of simple, gothic, "
     "g2notr, goth3c.",
     "Пакет не может быть установлен: тип установки \"{1}\" не simple, gothic, g2notr или "
     "goth3c."},
    {Id::kNotTheGameFolder,  // {1}: the destination, {2}: the game's program
     "{1} is not the game's folder: it holds no {2}.",
     "{1} не папка игры: в ней нет {2}."},
    {Id::kNotEmpty,
     "{1} is not empty: add --overwrite to install into it.",
     "{1} не пуста: чтобы установить в неё, добавьте --overwrite."},
    {Id::kNoRussianVersion,
     "The package has no Russian version (no russian_container.exe).",
     "В пакете нет русской версии (нет russian_container.exe)."},
    {Id::kInstalledInto, "Installed into {1}.", "Установлено в {1}."},
    {Id::kDestinationRequired, "--destination is required for a standalone product.",
     "Для самостоятельного продукта нужен --destination."},
    {Id::kNoGameFound,  // {1}: the game's program
     "No installed game with {1} was found: give its folder with --destination.",
     "Не найдена игра с {1}: укажите её папку через --destination."},
    {Id::kSeveralGamesFound,
     "Several installed games were found: choose one with --destination.",
     "Найдено несколько игр: выберите одну через --destination."},
    // Said before the settings' language is known, and so in English.
    {Id::kCannotOpenLog, "Cannot open the log file {1}: {2}",
     "Не удаётся открыть файл журнала {1}: {2}"},
    {Id::kNoOneReadsLog, "no program reads from it", "из него не читает ни одна программа"},
    {Id::kCannotWriteLog, "Cannot write the log file {1}: {2}",
     "Не удаётся записать файл журнала {1}: {2}"},

    // --- The record of an installation, and uninstalling ---
    {Id::kRecordCannotWrite, "Nothing more was installed: the record of the installation cannot be written to {1}: {2}",
     "Дальше ничего не установлено: запись об установке не удаётся сохранить в {1}: {2}"},
    {Id::kRecordUnusable, "The record {1} cannot be used, nothing was changed: line {2} {3}.",
     "Запись {1} нельзя использовать, ничего не изменено: строка {2} {3}."},
    {Id::kWhyMalformed, "is not a line an installation writes",
     "не из тех, что пишет установка"},
    {Id::kWhyNoHeader, "is not the start of an installation's record",
     "не начало записи об установке"},
    {Id::kWhyOutside, "names a place outside the folder",
     "указывает место вне папки"},
    {Id::kWhyThroughLink, "names a path through a symbolic link",
     "указывает путь через символическую ссылку"},
    {Id::kWhyNotRegular, "names something other than a plain file or folder",
     "указывает не на обычный файл или папку"},
    {Id::kNothingRecorded, "No installation is recorded in {1}.",
     "В {1} не записано ни одной установки."},
    {Id::kProductNotRecorded, "No installation of {1} is recorded in {2}.",
     "В {2} не записано установки {1}."},
    {Id::kLaterInstallation, "{1} cannot be uninstalled from {2} yet: {3}, installed after it, replaced its files. Uninstall {3} first.",
     "{1} пока нельзя удалить из {2}: {3}, установленный после, заменил его файлы. Сначала удалите {3}."},
    {Id::kUndoingEarlier, "{1} is already installed in {2}: that installation is undone first.",
     "{1} уже установлен в {2}: сначала эта установка будет отменена."},
    {Id::kUninstalledFrom, "{1} was uninstalled from {2}: files removed: {3}, originals put back: {4}.",
     "{1} удалён из {2}: удалено файлов: {3}, возвращено исходных: {4}."},
    {Id::kKeptChanged, "Kept, changed since it was installed: {1}",
     "Оставлен, так как изменён после установки: {1}"},
    {Id::kKeptChangedOriginalBeside, "Kept, changed since it was installed: {1}; the original it replaced is beside it as {2}",
     "Оставлен, так как изменён после установки: {1}; исходный файл лежит рядом как {2}"},
    {Id::kNotRestorable, "Not restored, changed by the installer: {1}",
     "Не восстановлен, изменён программой установки: {1}"},
    {Id::kRestoreSteamGame, "To get these files back, have Steam verify the game's files (the game's Properties, Installed Files, Verify integrity).",
     "Чтобы вернуть эти файлы, проверьте целостность файлов игры в Steam (Свойства игры, Установленные файлы, Проверить целостность)."},
    {Id::kRestoreFromBackup, "To get these files back, reinstall the game or take them from a backup.",
     "Чтобы вернуть эти файлы, переустановите игру или возьмите их из резервной копии."},
    {Id::kCannotRemove, "{1} could not be removed: {2}",
     "Не удалось удалить {1}: {2}"},
    {Id::kCannotPutBack, "{1} could not be put back: {2}",
     "Не удалось вернуть {1}: {2}"},
    {Id::kListedFinished, "{1}. {2}: {3} files, {4} originals kept",
     "{1}. {2}: файлов: {3}, сохранено исходных: {4}"},
    {Id::kListedUnfinished, "{1}. {2}: {3} files, {4} originals kept; not finished, it can be undone",
     "{1}. {2}: файлов: {3}, сохранено исходных: {4}; не завершена, её можно отменить"},
    {Id::kUninstallQuestion, "Uninstall {1} from {2}? Files to be removed: {3}, originals to be put back: {4}.",
     "Удалить {1} из {2}? Будет удалено файлов: {3}, возвращено исходных: {4}."},
    {Id::kUninstalling, "Uninstalling {1}",
     "Удаление {1}"},
    {Id::kUninstallAction, "Uninstall",
     "Удалить"},
    {Id::kNoRecord,
     "{1} is installed without a record of what it changes, so it cannot be uninstalled later. {2}",
     "{1} устанавливается без записи о том, что меняется, поэтому удалить его потом не получится. {2}"},
    {Id::kCannotMoveOriginal, "Nothing more was installed: the file {1}, which the installation replaces, cannot be moved aside: {2}",
     "Дальше ничего не установлено: файл {1}, который заменяет установка, не удаётся отложить: {2}"},
    // {1} the product, {2} the system's reason, {3} the command that undoes it
    {Id::kNoUninstallEntry, "{1} could not be added to the list of installed programs: {2}. It can be uninstalled with: {3}",
     "Не удалось добавить {1} в список установленных программ: {2}. Удалить его можно командой: {3}"},
    // {1} the program, {2} the system's reason
    {Id::kNoTemporaryCopy, "Nothing was uninstalled: {1} could not be copied to the temporary folder, from which it undoes the installation: {2}",
     "Ничего не удалено: не удалось скопировать {1} во временную папку, откуда он отменяет установку: {2}"},

    // --- The registry keys in the record ({1} a key) ---
    {Id::kWhyRegistryKey, "names no registry key an installation keeps (a hive, or a key right below one)",
     "указывает не тот раздел реестра, что сохраняет установка (корневой раздел или раздел прямо под ним)"},
    {Id::kWhyNotInRegistryFile, "names a registry key that the installation's registry file does not touch",
     "указывает раздел реестра, которого файл реестра этой установки не касается"},
    {Id::kRegistryNotKept, "The registry key {1} was not kept, so uninstalling will not put it back as it was: {2}.",
     "Раздел реестра {1} не сохранён, поэтому при удалении он не будет возвращён в прежний вид: {2}."},
    {Id::kWhyNearRoot, "it is a hive or right below one, which is never deleted",
     "это корневой раздел или раздел прямо под ним, а такие не удаляются"},
    {Id::kWhyControlCharacter, "its name holds a control character",
     "в его имени есть управляющий символ"},
    {Id::kWhyNotExported, "{1} left no file",  // {1}: the command line
     "{1} не оставила файла"},
    {Id::kWhyToolEnded, "{1} ended with exit code {2}",
     "{1} завершилась с кодом {2}"},
    {Id::kWhyToolNotStarted, "{1} could not be started",
     "не удалось запустить {1}"},
    {Id::kRegistryStopped, "Installation failed: the registry file was not applied, because the registry keys it touches could not be kept. {1}",
     "Установка не удалась: файл реестра не применён, так как не удалось сохранить разделы реестра, которых он касается. {1}"},
    {Id::kRegistryNotRestored, "The registry key {1} could not be put back: {2}",
     "Не удалось вернуть раздел реестра {1}: {2}"},
    {Id::kNoRegistryTool, "no registry tool can be run for {1}",  // {1}: the destination
     "для {1} не удаётся запустить программу работы с реестром"},
};
// clang-format on

constexpr bool InOrder() {
  for (size_t i = 0; i < std::size(kTable); ++i) {
    if (static_cast<size_t>(kTable[i].id) != i) return false;
  }
  return std::size(kTable) == static_cast<size_t>(Id::kCount);
}
static_assert(InOrder(), "the table has one row for each Id, in the order of Id");

#undef LINUX_ONLY

// The text of `id` in the language asked for, each placeholder {n} given
// to `put`; one with no argument (n > count) stays as it is written, where
// the table's test finds it.
template <typename Put>
std::string Fill(bool russian, Id id, size_t count, Put put) {
  const Entry& entry = kTable[static_cast<size_t>(id)];
  const std::string_view text = russian ? entry.russian : entry.english;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool placeholder = i + 2 < text.size() && text[i] == '{' && text[i + 2] == '}' &&
                             text[i + 1] >= '1' && text[i + 1] <= '9';
    const auto n = placeholder ? static_cast<size_t>(text[i + 1] - '0') : 0;
    if (n >= 1 && n <= count) {
      put(out, n - 1);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::span<const Entry> Table() { return kTable; }

os::Text Say(bool russian, Id id, std::span<const os::Text> arguments) {
  // The sentence is UTF-8: a native argument is converted to join it.
  return os::Utf8(Fill(russian, id, arguments.size(),
                       [&](std::string& out, size_t i) { out += os::ToUtf8(arguments[i]); }));
}

std::string Words(bool russian, Id id, std::initializer_list<std::string_view> arguments) {
  return Fill(russian, id, arguments.size(),
              [&](std::string& out, size_t i) { out += arguments.begin()[i]; });
}

std::string Tenths(bool russian, std::uint64_t tenths) {
  return Words(russian, Id::kTenths, {std::to_string(tenths / 10), std::to_string(tenths % 10)});
}

}  // namespace texts
