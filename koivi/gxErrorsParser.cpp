/*
 * Looks up the text that explains a status code in marked-up text files and returns it in memory
 * from the caller's allocator. describeFromErrorsFolder drives the search: findExplanation picks
 * the folder for a language, searchExplanationDirectory walks one folder and readExplanationFile
 * scans one file piece by piece. Text and status travel together through these calls. An empty
 * text without an error means "not found here" and lets the search go on to the next place, while
 * an error ends the walk it occurs in. Only describeFromErrorsFolder recovers from such an error,
 * by trying once more with language 0.
 */
#include "koivi/gxErrorsParser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/ascii_text.h"
#include "support/messageLanguage.h"
#include "support/qvapal_codes.h"
#include "support/qvsysq.h"
#include "support/report_members.h"
#include "support/sync/cancellation.h"

namespace {

// The reader's reports name its own units and component, wherever the code lives.
constexpr const char* kParserComponent = "gxerrorsparser";
constexpr const char* kParserSource = "qvxlatorlua/includes/qvxlator/gxErrorsParser";
constexpr const char* kInternalSource = "qvxlatorlua/includes/qvxlator/qvxlator_internal";

// The positions in these sites are fixed numbers rather than __LINE__, so moving code in this unit
// does not change what a report says.
const qverr::ErrorSite kInvalidLanguageSite{kParserSource, 43, kParserComponent,
                                            "qvapalerr_invalidParameter"};
const qverr::ErrorSite kFileInfoSite{kParserSource, 96, kParserComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kOpenFileSite{kParserSource, 148, kParserComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kBadCodeSite{kParserSource, 176, kParserComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kNoEndSite{kParserSource, 208, kParserComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kZeroByteSite{kParserSource, 229, kParserComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kListingMemorySite{kInternalSource, 35, kParserComponent, "qvapalerr_memoryFull"};
const qverr::ErrorSite kOpenDirSite{kInternalSource, 63, kParserComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kNoDescriptionSite{"qvxlatorlua/includes/qvxlator/qvxlator", 95, qverr::kComponent,
                                          "qvapalerr_resourceNotFound"};

// Lines are read in pieces of at most this many bytes.
constexpr int kLineBytes = 1024;
// Both limits count the terminating null, because the checks refuse a length that reaches them: a
// path may have 4095 characters, a name 255.
constexpr size_t kLongestPath = 4096;
constexpr size_t kLongestName = 256;
constexpr int kNameTooLong = 36;  // ENAMETOOLONG

// The markers are compared as prefixes only, so whatever follows them on the same line, such as an
// encoding after the version, is ignored.
constexpr char kDeclaration[] = "<?xml version=\"1.0\"";
constexpr char kDocumentStart[] = "<qvdocument>";
constexpr char kDocumentEnd[] = "</qvdocument>";
// Ends right behind the opening quote, so the number starts at index `sizeof - 1`, here 15.
constexpr char kDefinitionStart[] = "<qverror code=\"";
constexpr char kDefinitionEnd[] = "</qverror>";
constexpr char kCommentStart[] = "<qvcomment>";
constexpr char kCommentEnd[] = "</qvcomment>";

// Compares without regard to case. N counts the prefix's terminating null, so N - 1 characters are
// compared; a shorter line differs at its own null and the loop stops before reading past it.
template <size_t N>
bool beginsWith(const char* line, const char (&prefix)[N]) {
    for (size_t i = 0; i + 1 < N; ++i) {
        if (qvascii::toLower(line[i]) != qvascii::toLower(prefix[i])) {
            return false;  // also where the line ends first
        }
    }
    return true;
}

// The debug object is attached only when setCode returns true, which ties it to the code set here.
void reportNoText(qverr::Status& status, const qverr::ErrorSite& site, const char* debugText) {
    if (status.setCode(qvapalerr_resourceNotFound, site)) {
        qverr::addReportObject(status, "qvxlator_debug", {qverr::ReportField::ofText("debug", debugText)});
    }
}

// One file read line by line; a line longer than the piece size comes as several.
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : file_(file) {}
    // fgets leaves room for the null, so a piece has at most 1023 characters and keeps its line
    // feed if it got that far. The pointer refers to the one buffer and its content is gone after
    // the next call. End of file and a read failure both come back as null.
    const char* next() { return std::fgets(line_, sizeof line_, file_) != nullptr ? line_ : nullptr; }

  private:
    std::FILE* file_;
    char line_[kLineBytes];
};

// Working state of one folder walk. `path` and `info` are overwritten for each entry, so they
// describe only the entry in hand. The path buffer makes it larger than 4 KiB, and it is kept on
// the heap.
struct Listing {
    DIR* dir = nullptr;
    struct stat info;
    char path[kLongestPath];
};

// Only the part after the last dot counts, and case matters: "a.b.txt" and ".err" pass,
// "a.txt.bak" and "a.TXT" do not.
bool hasExplanationExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && (std::strcmp(dot + 1, "txt") == 0 || std::strcmp(dot + 1, "err") == 0);
}

// Makes a status usable for another attempt. Without this the next lookup would return at once, as
// each operation here does nothing on a status that holds an error.
void resetStatus(qverr::Status& status) {
    status.code = 0;
    if (status.report != nullptr) {
        status.setReportText(nullptr);
    }
}

}  // namespace

namespace gxErrorsParser {

// Accepts a file only if its first line starts with the declaration and its second with the
// document start. A file without them counts as one that lacks the code: the text stays empty and
// no error is set, so a folder walk passes on to the next file.
void readExplanationFile(const char* path, int32_t code, qvhtl::BasicString& text,
                         qverr::Status& status) noexcept {
    text.clear();
    if (status.isError()) {
        return;
    }
    // Opening, reading and closing are cancellation points, where an unwinding would end the
    // process here or leave the file open.
    const qvapal::CancellationDeferred deferred;
    // The "e" mode sets close-on-exec, so a program started meanwhile does not inherit the
    // descriptor. A null path takes the same route as a file that cannot be opened.
    std::FILE* file = path != nullptr ? std::fopen(path, "re") : nullptr;
    if (file == nullptr) {
        if (status.setCode(qvapalerr_resourceNotFound, kOpenFileSite)) {
            qverr::addReportObject(
                status, "qvxlator_debug",
                {qverr::ReportField::ofText("debug", "Could not open status explanations file"),
                 qverr::ReportField::ofText("path", path)});
        }
        return;
    }
    LineReader reader(file);
    const char* line = reader.next();
    // The tests run left to right and each reads on only when the one before it passed. On success
    // `line` already holds the third line, which is why the loop below starts without reading.
    if (line == nullptr || !beginsWith(line, kDeclaration) || (line = reader.next()) == nullptr ||
        !beginsWith(line, kDocumentStart) || (line = reader.next()) == nullptr) {
        std::fclose(file);
        return;
    }
    // Lines that match no marker are passed over. Reaching the end of the file without the closing
    // marker is not an error.
    for (; line != nullptr && !beginsWith(line, kDocumentEnd); line = reader.next()) {
        if (beginsWith(line, kDefinitionStart)) {
            long value = 0;
            // `%li` picks the base from the text: "0x" means hexadecimal and a leading 0 octal.
            // With a 64-bit long, "0xFFFF34DB" reads as 4294915291 and "-52005" as itself; cut to
            // 32 bits below, both become -52005.
            const int converted = std::sscanf(line + sizeof kDefinitionStart - 1, "%li", &value);
            // An unreadable number ends the whole file, and through the error status the folder
            // walk too, even if the wanted code is defined further down.
            if (converted != 1) {
                if (status.setCode(qvapalerr_resourceNotFound, kBadCodeSite)) {
                    qverr::addReportObject(
                        status, "qvxlator_debug",
                        {qverr::ReportField::ofText("debug", "Could not successfully read the status data!"),
                         qverr::ReportField::ofInt32("sscanf", converted)});
                }
                break;
            }
            // Hexadecimal codes above the signed range and their negative decimal form
            // name the same 32-bit code.
            const bool wanted = static_cast<int32_t>(static_cast<uint32_t>(value)) == code;
            // The body is read through for unwanted codes as well, so that its lines are not taken
            // for markers by the outer loop. Pieces are appended with their line ends, which keeps
            // the line breaks inside the explanation.
            while ((line = reader.next()) != nullptr && !beginsWith(line, kDefinitionEnd)) {
                if (wanted) {
                    text.append(line, status);
                }
            }
            // A definition without its end marker is an error even when it belongs to another
            // code.
            if (line == nullptr) {
                // A definition cut short explains nothing.
                text.clear();
                reportNoText(status, kNoEndSite,
                             "Bad explanation file. Could not find the end of the status code definition !");
                break;
            }
            if (wanted) {
                // An append that failed may leave part of the explanation behind; the caller gets
                // the whole text or none.
                if (status.isError()) {
                    text.clear();
                } else {
                    // Drops line ends at the tail only: "Timeout.\r\n\r\n" shrinks from 12 to 8
                    // characters. An explanation made of nothing but line ends becomes empty and
                    // therefore counts as not found.
                    size_t length = text.length();
                    while (length > 0 &&
                           (text.c_str()[length - 1] == '\r' || text.c_str()[length - 1] == '\n')) {
                        --length;
                    }
                    qvhtl::BasicString cut;
                    cut.assign(text.c_str(), length, status);
                    text = std::move(cut);
                }
                break;
            }
        } else if (beginsWith(line, kCommentStart)) {
            // Definitions inside a comment section are skipped with it. A comment that runs to the
            // end of the file ends the reading without an error, unlike a definition.
            while ((line = reader.next()) != nullptr && !beginsWith(line, kCommentEnd)) {
            }
            if (line == nullptr) {
                break;
            }
        } else if (line[0] == '\0') {
            // fgets returns null at the end of the file, so a piece that looks empty can only come
            // from a line that begins with a zero byte.
            reportNoText(status, kZeroByteSite, "Bad explanation file. Unidentified section heading !");
            break;
        }
    }
    std::fclose(file);
}

void searchExplanationDirectory(const char* folder, int32_t code, qvhtl::BasicString& text,
                                qverr::Status& status) noexcept {
    text.clear();
    if (status.isError()) {
        return;
    }
    // The function is noexcept, so a throwing `new` would end the process; this form allows a
    // report instead.
    Listing* listing = new (std::nothrow) Listing;
    if (listing == nullptr) {
        if (status.setCode(qvapalerr_memoryFull, kListingMemorySite)) {
            qverr::addReportObject(status, "qvxlator_debug",
                                   {qverr::ReportField::ofText("qvxlator", "failed to allocate memory")});
        }
        return;
    }
    const size_t folderLength = folder != nullptr ? std::strlen(folder) : 0;
    int openError = 0;
    if (folderLength == 0) {
        openError = EINVAL;
    } else if (folderLength >= kLongestPath) {
        openError = kNameTooLong;
    } else if ((listing->dir = opendir(folder)) == nullptr) {
        // Whatever kept the folder from opening, the search reports it as absent.
        openError = ENOENT;
    }
    // The three causes share one status code and differ only in the errno value attached. `dir`
    // was not opened in any of them, so only the listing has to be released.
    if (openError != 0) {
        if (status.setCode(qvapalerr_resourceNotFound, kOpenDirSite)) {
            qverr::addErrnoReport(status, openError);
            qverr::addReportObject(status, "qvxlator_debug",
                                   {qverr::ReportField::ofText("debug", "open dir failed"),
                                    qverr::ReportField::ofText("path", folder)});
        }
        delete listing;
        return;
    }
    // The first file that yields text ends the walk, and so does the first error.
    while (!status.isError() && text.empty()) {
        const struct dirent* entry = readdir(listing->dir);
        if (entry == nullptr) {
            break;
        }
        const size_t nameLength = std::strlen(entry->d_name);
        int infoError = 0;
        // Folder, slash, name and null must fit into `path`. A folder of 4000 characters leaves
        // room for names of up to 94: 4000 + 1 + 94 = 4095, while 95 would reach the limit.
        if (nameLength >= kLongestName || folderLength + 1 + nameLength >= kLongestPath) {
            infoError = kNameTooLong;
        } else {
            std::memcpy(listing->path, folder, folderLength);
            listing->path[folderLength] = '/';
            // The extra byte copies the name's terminating null, which also ends the joined path.
            std::memcpy(listing->path + folderLength + 1, entry->d_name, nameLength + 1);
            // stat follows links, so a link is judged by its target. errno is saved at once
            // because later calls may change it.
            if (::stat(listing->path, &listing->info) != 0) {
                infoError = errno;
            }
        }
        if (infoError != 0) {
            if (status.setCode(qvapalerr_resourceNotFound, kFileInfoSite)) {
                qverr::addErrnoReport(status, infoError);
                qverr::addReportObject(status, "qvxlator_debug",
                                       {qverr::ReportField::ofText("qvxlator", "get file info failed"),
                                        qverr::ReportField::ofText("path", folder)});
            }
            break;
        }
        // Subfolders are not entered, so the language folders inside the errors folder play no
        // part when that folder itself is searched.
        if (S_ISREG(listing->info.st_mode) && hasExplanationExtension(entry->d_name)) {
            readExplanationFile(listing->path, code, text, status);
        }
    }
    closedir(listing->dir);
    delete listing;
}

void findExplanation(const char* errorsFolder, int32_t code, int32_t language, qvhtl::BasicString& text,
                     qverr::Status& status) noexcept {
    text.clear();
    if (status.isError()) {
        return;
    }
    const char* name = qvxlator::languageName(language, status);
    if (status.isError()) {
        return;
    }
    // For language 0 under "/share/errors" this builds "/share/errors/English".
    qvhtl::BasicString languageFolder(errorsFolder, status);
    languageFolder.append('/', status);
    languageFolder.append(name, status);
    if (status.isError()) {
        return;
    }
    searchExplanationDirectory(languageFolder.c_str(), code, text, status);
    if (!status.isError() && text.empty()) {
        searchExplanationDirectory(errorsFolder, code, text, status);
    }
}

}  // namespace gxErrorsParser

namespace qvxlator {

void errorsDirectory(qvhtl::BasicString& path, qverr::Status& status) noexcept {
    path.clear();
    if (status.isError()) {
        return;
    }
    qvsysq::getShareDirectory(path, status);
    path.append("/errors", status);
}

const char* languageName(int32_t language, qverr::Status& status) noexcept {
    if (status.isError()) {
        return "";
    }
    // Both bounds are needed, since the value is signed and indexes the name table directly below.
    if (language < 0 || language >= qvmxl::kLanguageCount) {
        if (status.setCode(qvapalerr_invalidParameter, kInvalidLanguageSite)) {
            qverr::addReportObject(status, "qvxlator_debug",
                                   {qverr::ReportField::ofText("gxerrorsparser", "invalid language"),
                                    qverr::ReportField::ofInt32("lang", language)});
        }
        return "";
    }
    return qvmxl::kLanguageFullNames[language];
}

char* defaultTranslatorDescription(Xlator* /*xlator*/, int32_t code, uint32_t languageWord,
                                   Allocator allocator, void* allocatorData, qverr::Status& status) noexcept {
    qvhtl::BasicString folder;
    errorsDirectory(folder, status);
    if (status.isError()) {
        return nullptr;
    }
    return describeFromErrorsFolder(folder.c_str(), code, languageWord, allocator, allocatorData, status);
}

// Makes at most two passes, one in the requested language and one in language 0. Lookup errors
// collect in `own`, so a failure in the requested language never reaches the caller's status; only
// one from the pass in language 0 is merged into it.
char* describeFromErrorsFolder(const char* errorsFolder, int32_t code, uint32_t languageWord,
                               Allocator allocator, void* allocatorData, qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    // The word 0x0203 gives language 3, and its next four bits give the 2 reported as "ade" below.
    int32_t language = static_cast<int32_t>(languageWord & 0xFFu);
    qvhtl::BasicString text;
    qverr::Status own;
    // Language 9, for instance, fails in languageName, `own` is reset and the second pass runs
    // with 0. The loop ends because both retries require a nonzero language and set it to 0.
    for (;;) {
        gxErrorsParser::findExplanation(errorsFolder, code, language, text, own);
        if (own.isError()) {
            if (language == 0) {
                status.mergeFrom(own);
                return nullptr;
            }
            resetStatus(own);
            language = 0;
            continue;
        }
        if (text.empty() && language != 0) {
            language = 0;
            continue;
        }
        break;
    }
    if (!text.empty()) {
        // Checked only once there is text to hand over, so an unknown code is reported as not
        // found even with a null allocator.
        if (allocator == nullptr) {
            QVERR_SET_CODE(status, qvapalerr_invalidParameter);
            return nullptr;
        }
        // A null pointer asks for a new block, with one byte more for the null. The allocator
        // receives the caller's status for its own failures, and its null result is passed on. The
        // block belongs to the caller.
        char* out = static_cast<char*>(allocator(nullptr, text.length() + 1, allocatorData, &status));
        if (out != nullptr) {
            std::memcpy(out, text.c_str(), text.length() + 1);
        }
        return out;
    }
    // The loop is left without text only after the pass in language 0, hence the constant "lang"
    // of 0 in the report.
    if (status.setCode(qvapalerr_resourceNotFound, kNoDescriptionSite)) {
        qverr::addReportObject(
            status, "qvxlator_debug",
            {qverr::ReportField::ofText("qvxlator_defaultTranslator", "couldn't find description for code"),
             qverr::ReportField::ofInt32("code", code), qverr::ReportField::ofInt32("lang", 0),
             qverr::ReportField::ofInt32("ade", static_cast<int32_t>((languageWord >> 8) & 0xFu))});
    }
    return nullptr;
}

}  // namespace qvxlator
