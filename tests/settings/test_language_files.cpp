// The three built-in language files: complete key set, every text key the code names, texts
// that must survive translation unchanged (printf placeholders, line breaks, shortcuts,
// accelerators), the English fallback read from the English file, and their installation through
// CMultiLanguage as UTF-16LE files.

#include "settings/CMultiLanguage.h"
#include "settings/SpecialStrings.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace kq {
namespace {

/// One text of the windows every language file must carry. english is the exact English text
/// where the windows quote it, nullptr where the wording is our own (pages without a visible
/// caption).
struct RequiredText
{
    const char* section;
    const char* key;
    const char* english;
};

// Control texts of dialogs, menu 129 (drop-downs by position, commands by number), its status-bar
// prompts, the hex editor's context menu 132, toolbar 130 labels and tooltips. The texts of section
// SPECIAL_STRING are not listed: the code names their keys, and CodeKeysExistInEveryLanguage checks
// those against the files.
constexpr RequiredText kRequiredTexts[] = {
    {"IDD_102", "IDD_102_Title", "KQ3857V High-Speed Programmer"},
    {"IDD_102", "IDD_102_1006", "Device"},
    {"IDD_102", "IDD_102_1007", "Type:"},
    {"IDD_102", "IDD_102_1009", "Manufacturer:"},
    {"IDD_102", "IDD_102_1008", "Name:"},
    {"IDD_102", "IDD_102_1104", "Detect"},
    {"IDD_102", "IDD_102_1", "Search"},

    {"IDD_100", "IDD_100_Title", "About KQ3857V"},
    {"IDD_100", "IDD_100_1", "OK"},

    {"IDD_137", "IDD_137_Title", nullptr},
    {"IDD_137", "IDD_137_1025", "Manu Code:"},
    {"IDD_137", "IDD_137_1026", "Keygen Type:"},
    {"IDD_137", "IDD_137_1027", "Seed:"},
    {"IDD_137", "IDD_137_1028", "Serial:"},
    {"IDD_137", "IDD_137_1029", "Baud rate:"},
    {"IDD_137", "IDD_137_1030", "Trip Point:"},
    {"IDD_137", "IDD_137_1031", "SYNC:"},
    {"IDD_137", "IDD_137_1022", "Auto Shutdown"},
    {"IDD_137", "IDD_137_1023", "Minimum Four Transmissions"},
    {"IDD_137", "IDD_137_1032", "SN Increase Automatically"},

    {"IDD_138", "IDD_138_Title", nullptr},
    {"IDD_138", "IDD_138_1011", "Size:"},
    {"IDD_138", "IDD_138_1036", "Page Size:"},
    {"IDD_138", "IDD_138_1037", "OTP Size:"},
    {"IDD_138", "IDD_138_1102", "Include OTP Area"},

    {"IDD_136", "IDD_136_Title", "Buffer Fill"},
    {"IDD_136", "IDD_136_1015", "Address (HEX)"},
    {"IDD_136", "IDD_136_1016", "Length (HEX)"},
    {"IDD_136", "IDD_136_1017", "Data (HEX)"},
    {"IDD_136", "IDD_136_1", "OK"},
    {"IDD_136", "IDD_136_2", "Cancel"},

    {"IDD_134", "IDD_134_Title", "Device Information"},
    {"IDD_134", "IDD_134_1032", "Device Type:"},
    {"IDD_134", "IDD_134_1033", "Device Version:"},
    {"IDD_134", "IDD_134_1", "OK"},

    {"IDD_139", "IDD_139_Title", "Check For Updates"},
    {"IDD_139", "IDD_139_1045", "Check For Software"},
    {"IDD_139", "IDD_139_1046", "Check For Firmware"},
    {"IDD_139", "IDD_139_1042", "Current Version:"},
    {"IDD_139", "IDD_139_1043", "Latest Version:"},
    {"IDD_139", "IDD_139_1040", "Ready.."},
    {"IDD_139", "IDD_139_1", "Check For Updates"},
    {"IDD_139", "IDD_139_1037", "Cancel"},

    {"IDD_140", "IDD_140_Title", "Option"},
    {"IDD_140", "IDD_140_2", "Close"},

    {"IDD_141", "IDD_141_Title", nullptr},
    {"IDD_141", "IDD_141_1051", "Add"},
    {"IDD_141", "IDD_141_1052", "Delete"},
    {"IDD_141", "IDD_141_1053", "Delete All"},

    {"IDD_142", "IDD_142_Title", "Chip Select"},
    {"IDD_142", "IDD_142_1008", "Chip Name:"},
    {"IDD_142", "IDD_142_1054", "Select"},
    {"IDD_142", "IDD_142_2", "Cancel"},

    {"IDD_143", "IDD_143_Title", "Pinout"},

    {"IDD_146", "IDD_146_Title", nullptr},
    {"IDD_146", "IDD_146_1071", "Columns"},
    {"IDD_146", "IDD_146_1072", "Sections"},
    {"IDD_146", "IDD_146_1061", "Show Address"},
    {"IDD_146", "IDD_146_1059", "WORD"},
    {"IDD_146", "IDD_146_1060", "DWORD"},
    {"IDD_146", "IDD_146_1077", "Data"},
    {"IDD_146", "IDD_146_1062", "BYTE"},
    {"IDD_146", "IDD_146_1063", "WORD"},
    {"IDD_146", "IDD_146_1065", "DWORD"},
    {"IDD_146", "IDD_146_1066", "Show ASCII"},
    {"IDD_146", "IDD_146_1073", "Show UNICODE"},
    {"IDD_146", "IDD_146_1087", "Address"},
    {"IDD_146", "IDD_146_1089", "Back Color"},
    {"IDD_146", "IDD_146_1090", "Fore Color"},
    {"IDD_146", "IDD_146_1017", "Data"},
    {"IDD_146", "IDD_146_1091", "Back Color"},
    {"IDD_146", "IDD_146_1092", "Fore Color"},
    {"IDD_146", "IDD_146_1088", "ASCII"},
    {"IDD_146", "IDD_146_1093", "Back Color"},
    {"IDD_146", "IDD_146_1094", "Fore Color"},
    {"IDD_146", "IDD_146_1", "Default"},

    {"IDD_151", "IDD_151_Title", nullptr},
    {"IDD_151", "IDD_151_1103", "Play Sound"},
    {"IDD_151", "IDD_151_1113", "Show OTP"},
    {"IDD_151", "IDD_151_1114", nullptr},

    {"IDD_XFILEDIALOG", "IDD_XFILEDIALOG_Title", nullptr},
    {"IDD_XFILEDIALOG", "IDD_XFILEDIALOG_1001", "Recent &folders:"},
    {"IDD_XFILEDIALOG", "IDD_XFILEDIALOG_1003", "Clear History"},

    {"IDD_152", "IDD_152_Title", "Buffer Setting"},
    {"IDD_152", "IDD_152_1108", "Buffer Offset:"},
    {"IDD_152", "IDD_152_1107", "File Offset:"},
    {"IDD_152", "IDD_152_1110", "Fill Buffer"},
    {"IDD_152", "IDD_152_1111", "0xFF"},
    {"IDD_152", "IDD_152_1112", "0x00"},
    {"IDD_152", "IDD_152_1", "OK"},
    {"IDD_152", "IDD_152_2", "Cancel"},

    {"IDD_153", "IDD_153_Title", "Go To"},
    {"IDD_153", "IDD_153_1016", "Target Address (HEX)"},
    {"IDD_153", "IDD_153_1114", "Current Address (HEX)"},
    {"IDD_153", "IDD_153_1", "Go"},
    {"IDD_153", "IDD_153_2", "Cancel"},

    {"MENU_129", "MENU_129_0", "File(&F)"},
    {"MENU_129", "MENU_129_57601", "Open(&O)"},
    {"MENU_129", "MENU_129_57603", "Save(&S)"},
    {"MENU_129", "MENU_129_32811", "Exit(&X)"},
    {"MENU_129", "MENU_129_1", "Edit(&E)"},
    {"MENU_129", "MENU_129_32810", "Fill(&F)"},
    {"MENU_129", "MENU_129_32797", "Swap(&S)"},
    {"MENU_129", "MENU_129_32819", "Goto(&G)"},
    {"MENU_129", "MENU_129_2", "Operation(&O)"},
    {"MENU_129", "MENU_129_32804", "Auto(&A)"},
    {"MENU_129", "MENU_129_32805", "Erase(&E)"},
    {"MENU_129", "MENU_129_32806", "Write(&W)"},
    {"MENU_129", "MENU_129_32807", "Read(&R)"},
    {"MENU_129", "MENU_129_32808", "Verify(&V)"},
    {"MENU_129", "MENU_129_32818", "Self Check(&C)"},
    {"MENU_129", "MENU_129_3", "Setting(&S)"},
    {"MENU_129", "MENU_129_32800", "Option(&O)"},
    {"MENU_129", "MENU_129_4", "Language(&L)"},
    {"MENU_129", "MENU_129_5", "Help(&H)"},
    {"MENU_129", "MENU_129_32813", "Contests\tF1"},
    {"MENU_129", "MENU_129_32772", "Update Firmware(&U)"},
    {"MENU_129", "MENU_129_32802", "Check For Updates(&C)"},
    {"MENU_129", "MENU_129_32773", "About(&A)"},

    {"MENU_129_TIP", "MENU_129_57601", "Open"},
    {"MENU_129_TIP", "MENU_129_57603", "Save"},
    {"MENU_129_TIP", "MENU_129_32811", "Exit"},
    {"MENU_129_TIP", "MENU_129_32810", "Fill"},
    {"MENU_129_TIP", "MENU_129_32797", "Swap"},
    {"MENU_129_TIP", "MENU_129_32819", "Goto"},
    {"MENU_129_TIP", "MENU_129_32804", "Auto Program"},
    {"MENU_129_TIP", "MENU_129_32805", "Erase"},
    {"MENU_129_TIP", "MENU_129_32806", "Write"},
    {"MENU_129_TIP", "MENU_129_32807", "Read"},
    {"MENU_129_TIP", "MENU_129_32808", "Verify"},
    {"MENU_129_TIP", "MENU_129_32818", "Self Check"},
    {"MENU_129_TIP", "MENU_129_32800", "Option"},
    {"MENU_129_TIP", "MENU_129_32813", "Contests"},
    {"MENU_129_TIP", "MENU_129_32772", "Update Firmware"},
    {"MENU_129_TIP", "MENU_129_32802", "Check For Updates"},
    {"MENU_129_TIP", "MENU_129_32773", "About"},

    {"MENU_132", "MENU_132_57635", "Cut(&X)\tCtrl+X"},
    {"MENU_132", "MENU_132_57634", "Copy(&C)\tCtrl+C"},
    {"MENU_132", "MENU_132_57637", "Paste(&V)\tCtrl+V"},
    {"MENU_132", "MENU_132_57642", "Select all(&A)\tCtrl+A"},

    // The editor's display options in the Setting menu, until the Options dialog hosts them; our own wording.
    {"MENU_129", "MENU_129_32821", nullptr},
    {"MENU_129_TIP", "MENU_129_32821", nullptr},

    // The checksums dialog and its Edit menu item; our own wording but for the menu text.
    {"IDD_160", "IDD_160_Title", "Checksums"},
    {"IDD_160", "IDD_160_1180", nullptr},
    {"IDD_160", "IDD_160_1181", nullptr},
    {"IDD_160", "IDD_160_1183", nullptr},
    {"IDD_160", "IDD_160_1185", nullptr},
    {"IDD_160", "IDD_160_1187", nullptr},
    {"IDD_160", "IDD_160_1189", nullptr},
    {"IDD_160", "IDD_160_1190", nullptr},
    {"IDD_160", "IDD_160_2", nullptr},
    {"MENU_129", "MENU_129_32827", "Checksums..."},
    {"MENU_129_TIP", "MENU_129_32827", nullptr},
    // Blank check, the compares and the moves between differences.
    {"MENU_129", "MENU_129_32822", "Blank Check"},
    {"MENU_129", "MENU_129_32823", "Compare With File..."},
    {"MENU_129", "MENU_129_32824", "Compare With Chip"},
    {"MENU_129", "MENU_129_32825", "Next Difference\tF3"},
    {"MENU_129", "MENU_129_32826", "Previous Difference\tShift+F3"},
    {"MENU_129_TIP", "MENU_129_32822", nullptr},
    {"MENU_129_TIP", "MENU_129_32823", nullptr},
    {"MENU_129_TIP", "MENU_129_32824", nullptr},
    {"MENU_129_TIP", "MENU_129_32825", nullptr},
    {"MENU_129_TIP", "MENU_129_32826", nullptr},
    // The rest of the Edit menu (undo, clipboard, find, replace, select range, export); our own wording.
    {"MENU_129", "MENU_129_57643", nullptr},
    {"MENU_129", "MENU_129_57644", nullptr},
    {"MENU_129", "MENU_129_57635", nullptr},
    {"MENU_129", "MENU_129_57634", nullptr},
    {"MENU_129", "MENU_129_57637", nullptr},
    {"MENU_129", "MENU_129_57642", nullptr},
    {"MENU_129", "MENU_129_32832", nullptr},
    {"MENU_129", "MENU_129_57636", nullptr},
    {"MENU_129", "MENU_129_32830", nullptr},
    {"MENU_129", "MENU_129_32831", nullptr},
    {"MENU_129", "MENU_129_57641", nullptr},
    {"MENU_129", "MENU_129_32833", nullptr},
    {"MENU_129", "MENU_129_32834", nullptr},
    {"MENU_129_TIP", "MENU_129_57643", nullptr},
    {"MENU_129_TIP", "MENU_129_57644", nullptr},
    {"MENU_129_TIP", "MENU_129_57635", nullptr},
    {"MENU_129_TIP", "MENU_129_57634", nullptr},
    {"MENU_129_TIP", "MENU_129_57637", nullptr},
    {"MENU_129_TIP", "MENU_129_57642", nullptr},
    {"MENU_129_TIP", "MENU_129_32832", nullptr},
    {"MENU_129_TIP", "MENU_129_57636", nullptr},
    {"MENU_129_TIP", "MENU_129_32830", nullptr},
    {"MENU_129_TIP", "MENU_129_32831", nullptr},
    {"MENU_129_TIP", "MENU_129_57641", nullptr},
    {"MENU_129_TIP", "MENU_129_32833", nullptr},
    {"MENU_129_TIP", "MENU_129_32834", nullptr},

    // The simulator's menu (window program with --simulate); our own wording.
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33000", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33001", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33002", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33003", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33004", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33005", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33006", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33007", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33010", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33011", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33012", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33013", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33014", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33015", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33016", nullptr},
    {"MENU_SIMULATOR", "MENU_SIMULATOR_33019", nullptr},

    {"TOOLBAR_130", "TOOLBAR_130_32774", "Open"},
    {"TOOLBAR_130", "TOOLBAR_130_32775", "Save"},
    {"TOOLBAR_130", "TOOLBAR_130_32776", "Fill"},
    {"TOOLBAR_130", "TOOLBAR_130_32777", "Swap"},
    {"TOOLBAR_130", "TOOLBAR_130_32783", "Auto"},
    {"TOOLBAR_130", "TOOLBAR_130_32784", "Erase"},
    {"TOOLBAR_130", "TOOLBAR_130_32785", "Write"},
    {"TOOLBAR_130", "TOOLBAR_130_32786", "Read"},
    {"TOOLBAR_130", "TOOLBAR_130_32787", "Verify"},
    {"TOOLBAR_130", "TOOLBAR_130_32803", "Pinout"},
    {"TOOLBAR_130", "TOOLBAR_130_32793", "Device"},
    {"TOOLBAR_130", "TOOLBAR_130_32788", "About"},
    {"TOOLBAR_130", "TOOLBAR_130_32820", "Stop"},

    {"TOOLBAR_130_TIP", "TOOLBAR_130_32774", "Open"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32775", "Save"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32776", "Fill"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32777", "Swap"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32783", "Auto Program"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32784", "Erase"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32785", "Write"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32786", "Read"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32787", "Verify"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32803", "Pinout"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32793", "Device Information"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32788", "About"},
    {"TOOLBAR_130_TIP", "TOOLBAR_130_32820", "Stop the running operation"},
};

struct LanguageFileInfo
{
    const char* sourceName;    // under resources/lang
    const char* installedName; // under Language/, without ".ini"
    const char* languageName;
};

constexpr LanguageFileInfo kLanguageFiles[] = {
    {"English.ini", "1.English", "English"},
    {"SimplifiedChinese.ini", "2.Simplified Chinese", "简体中文"},
    {"TraditionalChinese.ini", "3.Traditional Chinese", "繁體中文"},
};

using Sections = QMap<QString, QMap<QString, QString>>;

/// A language file as kept in the repository, parsed strictly: anything the program's INI reader
/// would silently skip or shadow (stray lines, duplicate names, blanks it trims) is a problem.
struct ParsedFile
{
    QString text;
    Sections sections;
    QStringList problems;
};

ParsedFile parseSourceFile(const char* name)
{
    ParsedFile parsed;
    const QString path = test::sourceDir() + QLatin1String("/resources/lang/") + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parsed.problems << QStringLiteral("cannot open ") + path;
        return parsed;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE"))
        parsed.problems << QStringLiteral("starts with a byte-order mark");
    if (bytes.contains('\r'))
        parsed.problems << QStringLiteral("holds CR characters");
    QStringDecoder utf8(QStringDecoder::Utf8);
    parsed.text = utf8.decode(bytes);
    if (utf8.hasError())
        parsed.problems << QStringLiteral("is not valid UTF-8");

    QString section;
    QSet<QString> seenSections;
    QSet<QString> seenKeys;
    int lineNumber = 0;
    for (const QString& line : parsed.text.split(QLatin1Char('\n'))) {
        ++lineNumber;
        const QString where = QStringLiteral("line %1: ").arg(lineNumber);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            if (seenSections.contains(section.toLower()))
                parsed.problems << where + QStringLiteral("section repeated: ") + section;
            seenSections.insert(section.toLower());
            seenKeys.clear();
            parsed.sections[section];
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || section.isEmpty()) {
            parsed.problems << where + QStringLiteral("not a key line: ") + line;
            continue;
        }
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key != key.trimmed() || value != value.trimmed())
            parsed.problems << where + QStringLiteral("blanks around key or text: ") + line;
        if (seenKeys.contains(key.toLower()))
            parsed.problems << where + QStringLiteral("key repeated: ") + key;
        seenKeys.insert(key.toLower());
        parsed.sections[section][key] = value;
    }
    return parsed;
}

const std::vector<ParsedFile>& sourceFiles()
{
    static const std::vector<ParsedFile> files = [] {
        std::vector<ParsedFile> v;
        for (const LanguageFileInfo& info : kLanguageFiles)
            v.push_back(parseSourceFile(info.sourceName));
        return v;
    }();
    return files;
}

/// What must read the same in every language: printf conversions and line breaks in their order,
/// and the shortcut after a menu text's tab.
QStringList invariantTokens(const QString& text)
{
    static const QRegularExpression token(
        QStringLiteral(R"(%[-+ #0]*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|L|I64|z)?[diouxXeEfgGcsSp%]|\\n)"));
    QStringList tokens;
    for (const QRegularExpressionMatch& m : token.globalMatch(text))
        tokens << m.captured();
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        tokens << QStringLiteral("TAB ") + text.mid(tab + 1);
    return tokens;
}

/// Accelerator letters ("&F" in "File(&F)" or "Recent &folders:"), upper case; "&&" is a literal.
QString accelerators(const QString& text)
{
    QString keys;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            keys += text[i + 1].toUpper();
        ++i;
    }
    return keys;
}

QString tokensText(const QStringList& tokens)
{
    return QLatin1Char('[') + tokens.join(QLatin1String(" | ")) + QLatin1Char(']');
}

std::string joined(const QStringList& names)
{
    return names.join(QLatin1Char(' ')).toStdString();
}

TEST(LanguageFilesTest, SourceFilesAreCleanUtf8IniText)
{
    for (std::size_t i = 0; i < std::size(kLanguageFiles); ++i) {
        SCOPED_TRACE(kLanguageFiles[i].sourceName);
        const ParsedFile& file = sourceFiles()[i];
        EXPECT_TRUE(file.problems.isEmpty()) << file.problems.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(file.text.startsWith(QLatin1Char(';')))
            << "the file should open with a comment saying what it is";
    }
}

TEST(LanguageFilesTest, EachNamesItsLanguage)
{
    for (std::size_t i = 0; i < std::size(kLanguageFiles); ++i) {
        const Sections& s = sourceFiles()[i].sections;
        EXPECT_EQ(s.value(QStringLiteral("Setting")).value(QStringLiteral("Language")),
                  QString::fromUtf8(kLanguageFiles[i].languageName))
            << kLanguageFiles[i].sourceName;
        EXPECT_EQ(s.value(QStringLiteral("Setting")).size(), 1) << kLanguageFiles[i].sourceName;
    }
}

TEST(LanguageFilesTest, EnglishHoldsExactlyTheRequiredTextsWithTheQuotedWording)
{
    const Sections& english = sourceFiles()[0].sections;
    Sections expected;
    expected[QStringLiteral("Setting")][QStringLiteral("Language")];
    for (const RequiredText& r : kRequiredTexts) {
        const QString section = QString::fromLatin1(r.section);
        const QString key = QString::fromLatin1(r.key);
        expected[section][key];
        SCOPED_TRACE(std::string(r.section) + " / " + r.key);
        ASSERT_TRUE(english.value(section).contains(key)) << "missing";
        const QString text = english.value(section).value(key);
        EXPECT_FALSE(text.isEmpty());
        if (r.english) {
            EXPECT_EQ(text.toStdString(), r.english);
        }
    }
    // Nothing beyond the table: a misspelt key would otherwise sit unused beside a missing one.
    for (auto s = english.cbegin(); s != english.cend(); ++s) {
        if (s.key() == QLatin1String("SPECIAL_STRING"))
            continue;
        for (auto k = s.value().cbegin(); k != s.value().cend(); ++k)
            EXPECT_TRUE(expected.value(s.key()).contains(k.key()))
                << "unexpected key " << s.key().toStdString() << " / " << k.key().toStdString();
    }
}

/// The IDS_ keys the program's code names, each with the places that name it ("app/X.cpp:12").
struct CodeKeys
{
    QMap<QString, QStringList> uses;
    /// What the scan cannot follow: IDS_ literals that are not a whole key (the start of a key built
    /// at run time, such as "IDS_" + name) and files it could not read.
    QStringList unchecked;
};

CodeKeys scanCodeForKeys()
{
    // The program's source folders, tests excluded; their ui/ subfolders are walked as well.
    static const char* const kFolders[] = {"app",   "link",    "cli",       "settings", "buffer",
                                           "files", "encoder", "catalogue", "sim",      "update"};
    static const QStringList kSourceFiles = {QStringLiteral("*.cpp"), QStringLiteral("*.h"),
                                             QStringLiteral("*.hpp"), QStringLiteral("*.cc")};
    static const QRegularExpression literal(QStringLiteral(R"re("(IDS_[^"\n]*)")re"));
    static const QRegularExpression wholeKey(QStringLiteral("^IDS_[A-Z0-9_]+$"));

    CodeKeys found;
    const QString top = test::sourceDir();
    for (const char* folder : kFolders) {
        QDirIterator files(top + QLatin1Char('/') + QLatin1String(folder), kSourceFiles, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                found.unchecked << QStringLiteral("cannot read ") + path;
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const QString relative = path.mid(top.size() + 1);
            for (const QRegularExpressionMatch& m : literal.globalMatch(text)) {
                const QString where =
                    relative + QLatin1Char(':') +
                    QString::number(text.left(m.capturedStart()).count(QLatin1Char('\n')) + 1);
                if (wholeKey.match(m.captured(1)).hasMatch())
                    found.uses[m.captured(1)] << where;
                else
                    found.unchecked << m.captured(0) + QLatin1String(" at ") + where;
            }
        }
    }
    return found;
}

TEST(LanguageFilesTest, CodeKeysExistInEveryLanguage)
{
    const CodeKeys code = scanCodeForKeys();
    ASSERT_FALSE(code.uses.isEmpty())
        << "no IDS_ key found in the sources under " << test::sourceDir().toStdString();
    // A key composed at run time would pass unseen, so its literal fails here. The code composes
    // none today; a deliberate one would be listed here with its reason, and the keys it builds
    // checked by the test of the code that builds them.
    EXPECT_TRUE(code.unchecked.isEmpty())
        << "the scan cannot check:\n  " << code.unchecked.join(QLatin1String("\n  ")).toStdString();

    for (std::size_t i = 0; i < std::size(kLanguageFiles); ++i) {
        const QMap<QString, QString> texts =
            sourceFiles()[i].sections.value(QStringLiteral("SPECIAL_STRING"));
        QStringList missing;
        for (auto k = code.uses.cbegin(); k != code.uses.cend(); ++k) {
            if (texts.value(k.key()).isEmpty())
                missing << k.key() + QLatin1String(" (") + k.value().join(QLatin1String(", ")) +
                               QLatin1Char(')');
        }
        EXPECT_TRUE(missing.isEmpty())
            << kLanguageFiles[i].sourceName << " has no text in [SPECIAL_STRING] for:\n  "
            << missing.join(QLatin1String("\n  ")).toStdString();
    }
}

TEST(LanguageFilesTest, EnglishFallbackIsTheEnglishFileAsShown)
{
    const QMap<QString, QString> special = sourceFiles()[0].sections.value(QStringLiteral("SPECIAL_STRING"));
    ASSERT_FALSE(special.isEmpty());
    for (auto k = special.cbegin(); k != special.cend(); ++k) {
        const QByteArray key = k.key().toLatin1();
        QString shown = k.value();
        shown.replace(QLatin1String("\\n"), QLatin1String("\n"));
        EXPECT_EQ(englishText(key.constData()).toStdString(), shown.toStdString()) << key.constData();
        EXPECT_EQ(specialString(nullptr, key.constData()), shown) << key.constData();
    }
    EXPECT_TRUE(englishText("IDS_ID_INFO").contains(QLatin1Char('\n')));
    EXPECT_EQ(englishText("IDS_NO_SUCH_KEY"), QString());
    EXPECT_EQ(englishText("IDD_102_Title"), QString()) << "a key of another section is no special string";
    EXPECT_EQ(englishText(nullptr), QString());
}

TEST(LanguageFilesTest, TranslationsHaveTheSameSectionsAndKeysAndNoEmptyText)
{
    const Sections& english = sourceFiles()[0].sections;
    for (std::size_t i = 1; i < std::size(kLanguageFiles); ++i) {
        SCOPED_TRACE(kLanguageFiles[i].sourceName);
        const Sections& other = sourceFiles()[i].sections;
        EXPECT_EQ(joined(other.keys()), joined(english.keys()));
        for (auto s = english.cbegin(); s != english.cend(); ++s) {
            EXPECT_EQ(joined(other.value(s.key()).keys()), joined(s.value().keys()))
                << "section " << s.key().toStdString();
            for (auto k = other.value(s.key()).cbegin(); k != other.value(s.key()).cend(); ++k)
                EXPECT_FALSE(k.value().isEmpty()) << "empty " << k.key().toStdString();
        }
    }
}

TEST(LanguageFilesTest, PlaceholdersLineBreaksShortcutsAndAcceleratorsAgree)
{
    const Sections& english = sourceFiles()[0].sections;
    for (std::size_t i = 1; i < std::size(kLanguageFiles); ++i) {
        const Sections& other = sourceFiles()[i].sections;
        for (auto s = english.cbegin(); s != english.cend(); ++s) {
            for (auto k = s.value().cbegin(); k != s.value().cend(); ++k) {
                const QString translated = other.value(s.key()).value(k.key());
                SCOPED_TRACE(std::string(kLanguageFiles[i].sourceName) + " " + k.key().toStdString());
                EXPECT_EQ(tokensText(invariantTokens(translated)).toStdString(),
                          tokensText(invariantTokens(k.value())).toStdString());
                EXPECT_EQ(accelerators(translated).toStdString(), accelerators(k.value()).toStdString());
            }
        }
    }
}

TEST(LanguageFilesTest, ChineseTextsAreTranslated)
{
    // Names that stay in Latin letters in Chinese interfaces as well.
    const QSet<QString> universal = {
        QStringLiteral("WORD"), QStringLiteral("DWORD"), QStringLiteral("BYTE"),    QStringLiteral("ASCII"),
        QStringLiteral("0xFF"), QStringLiteral("0x00"),  QStringLiteral("SHA-256"), QStringLiteral("BCD")};
    static const QRegularExpression han(QStringLiteral(R"(\p{Han})"));
    const Sections& english = sourceFiles()[0].sections;
    for (std::size_t i = 1; i < std::size(kLanguageFiles); ++i) {
        const Sections& other = sourceFiles()[i].sections;
        for (auto s = english.cbegin(); s != english.cend(); ++s) {
            for (auto k = s.value().cbegin(); k != s.value().cend(); ++k) {
                if (universal.contains(k.value()))
                    continue;
                EXPECT_TRUE(other.value(s.key()).value(k.key()).contains(han))
                    << kLanguageFiles[i].sourceName << " " << k.key().toStdString() << " looks untranslated";
            }
        }
    }
}

TEST(LanguageFilesTest, InstalledFilesAreUtf16WithCrlfAndReadBackThroughLanguageString)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CMultiLanguage language(dir.path());
    ASSERT_TRUE(language.installBuiltInLanguages());

    for (std::size_t i = 0; i < std::size(kLanguageFiles); ++i) {
        const LanguageFileInfo& info = kLanguageFiles[i];
        SCOPED_TRACE(info.installedName);
        const QByteArray bytes =
            test::readFile(dir.path() + QLatin1String("/Language/") + QString::fromUtf8(info.installedName) +
                           QLatin1String(".ini"));
        ASSERT_GE(bytes.size(), 2);
        EXPECT_EQ(quint8(bytes[0]), 0xFF);
        EXPECT_EQ(quint8(bytes[1]), 0xFE);
        ASSERT_EQ(bytes.size() % 2, 0);

        QStringDecoder utf16(QStringDecoder::Utf16LE);
        const QString text = utf16.decode(bytes.mid(2));
        ASSERT_FALSE(utf16.hasError());
        for (qsizetype p = 0; p < text.size(); ++p) {
            if (text[p] == QLatin1Char('\n')) {
                ASSERT_TRUE(p > 0 && text[p - 1] == QLatin1Char('\r')) << "lone LF at " << p;
            }
            if (text[p] == QLatin1Char('\r')) {
                ASSERT_TRUE(p + 1 < text.size() && text[p + 1] == QLatin1Char('\n')) << "lone CR at " << p;
            }
        }
        // The installed file is the repository text, only re-encoded.
        QString lf = text;
        lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        EXPECT_EQ(lf, sourceFiles()[i].text);
    }

    EXPECT_EQ(
        language.enumerateLanguages(),
        (QStringList{QStringLiteral("English"), QStringLiteral("简体中文"), QStringLiteral("繁體中文")}));

    ASSERT_TRUE(language.selectLanguage(QStringLiteral("简体中文")));
    const QString written =
        language.languageString(QStringLiteral("SPECIAL_STRING"), QStringLiteral("IDS_WRITE_SUCCESS"));
    EXPECT_EQ(written, sourceFiles()[1]
                           .sections.value(QStringLiteral("SPECIAL_STRING"))
                           .value(QStringLiteral("IDS_WRITE_SUCCESS")));
    EXPECT_NE(written, QStringLiteral("Write successful!"));
    EXPECT_FALSE(written.isEmpty());

    // Every text of every language comes back as written, the file's "\n" as a real line break.
    for (std::size_t i = 0; i < std::size(kLanguageFiles); ++i) {
        ASSERT_TRUE(language.selectLanguage(QString::fromUtf8(kLanguageFiles[i].languageName)));
        const Sections& s = sourceFiles()[i].sections;
        for (auto sec = s.cbegin(); sec != s.cend(); ++sec) {
            for (auto k = sec.value().cbegin(); k != sec.value().cend(); ++k) {
                QString expected = k.value();
                expected.replace(QLatin1String("\\n"), QLatin1String("\n"));
                EXPECT_EQ(
                    language.languageString(sec.key(), k.key(), QStringLiteral("<missing>")).toStdString(),
                    expected.toStdString())
                    << kLanguageFiles[i].sourceName << " " << k.key().toStdString();
            }
        }
    }
    EXPECT_TRUE(language.languageString(QStringLiteral("SPECIAL_STRING"), QStringLiteral("IDS_ID_INFO"))
                    .contains(QLatin1Char('\n')));
}

TEST(FillTextsTest, EachPlaceTakesTheNextValueInOnePass)
{
    const struct
    {
        const char* pattern;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"%s of %s lines shown.", {"3", "10"}, "3 of 10 lines shown."},
        // A value holding "%s" (a file name) is shown as it is, not filled in turn.
        {"Could not open %s: %s",
         {"50%sale.kqproj", "no such file"},
         "Could not open 50%sale.kqproj: no such file"},
        {"%s and %s", {"one"}, "one and %s"},
        {"no place", {"left out"}, "no place"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillTexts(QString::fromUtf8(c.pattern), c.values), QString::fromUtf8(c.expected))
            << c.pattern;
}

} // namespace
} // namespace kq
