// Measures HolletExtract on real PDFs against the poppler and Tesseract command-line tools.
// Usage: bench_extract_corpus <work folder> <layout page list> <pdf>...
//
// Embedded text: each document's pages against pdftotext's, as word sequences (2 × longest
// common subsequence / sum of lengths), and the time of the two whole runs.
// Recognition: a few pages of each document drawn at 200 dpi into image-only PDFs; our text
// and the tesseract command's (on the same JPEG) against pdftotext's text of the original page,
// as character error rates.
// Document layout: the pages of the list (document, page, "table" or "listing"), one PDF each.

#include "jpegencoder.h"
#include "pagerenderer.h"
#include "pdfwriter.h"

#include <nlohmann/json.hpp>
#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path work;

struct Output
{
    bool ok = false;
    std::string text;
    double seconds = 0;
};

// Runs a command with stdin from a file; returns its standard output.
Output run(const std::vector<std::string> &arguments, const std::string &stdinFile = "/dev/null",
           const std::vector<std::string> &extraEnvironment = {})
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : extraEnvironment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    Output output;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            output.text.append(buffer, std::size_t(n));
    }
    close(pipeFds[0]);
    if (spawned != 0)
        return output;
    int status = 0;
    waitpid(pid, &status, 0);
    output.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    output.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

std::string writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return path.string();
}

// Our helper on one request; the parsed answer (an object with "error" on failure).
json helper(const json &request, double *seconds = nullptr)
{
    static int counter = 0;
    static std::mutex mutex;
    int n;
    {
        std::lock_guard lock(mutex);
        n = ++counter;
    }
    const std::string file =
        writeFile(work / ("request-" + std::to_string(n) + ".json"), request.dump());
    const Output out = run({EXTRACT_HELPER}, file);
    if (seconds)
        *seconds = out.seconds;
    if (!out.ok)
        return json{{"error", "exit status not 0"}};
    try {
        return json::parse(out.text);
    } catch (const std::exception &) {
        return json{{"error", "unreadable answer"}};
    }
}

std::u32string decode(const std::string &s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        for (int k = 1; k < n && i + std::size_t(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3f);
        out += cp;
        i += std::size_t(n);
    }
    return out;
}

bool isSpace(char32_t c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == 0xa0;
}

// Ligatures unfolded and white space runs made one space, for comparing recognized text.
std::u32string comparable(const std::string &text)
{
    std::u32string out;
    bool space = false;
    for (const char32_t c : decode(text)) {
        if (isSpace(c)) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += U' ';
        space = false;
        switch (c) {
        case 0xfb00:
            out += U"ff";
            break;
        case 0xfb01:
            out += U"fi";
            break;
        case 0xfb02:
            out += U"fl";
            break;
        case 0xfb03:
            out += U"ffi";
            break;
        case 0xfb04:
            out += U"ffl";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::u32string> words(const std::string &text)
{
    std::vector<std::u32string> out;
    std::u32string word;
    for (const char32_t c : comparable(text)) {
        if (c == U' ') {
            out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

template <typename Sequence> std::size_t commonSubsequence(const Sequence &a, const Sequence &b)
{
    std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] =
                a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double similarity(const std::string &ours, const std::string &theirs)
{
    const auto a = words(ours), b = words(theirs);
    if (a.empty() && b.empty())
        return 1;
    return 2.0 * double(commonSubsequence(a, b)) / double(a.size() + b.size());
}

// Levenshtein distance over code points / length of the reference.
double errorRate(const std::string &text, const std::string &reference)
{
    const std::u32string a = comparable(text), b = comparable(reference);
    if (b.empty())
        return a.empty() ? 0 : 1;
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return double(previous[b.size()]) / double(b.size());
}

int dotlessCount(const std::string &text)
{
    int n = 0;
    for (std::size_t at = text.find("\xc4\xb1"); at != std::string::npos;
         at = text.find("\xc4\xb1", at + 2))
        ++n;
    return n;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> pdftotextPages(const std::string &pdf, double *seconds = nullptr)
{
    const Output out = run({"pdftotext", "-enc", "UTF-8", pdf, "-"});
    if (seconds)
        *seconds = out.seconds;
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t at; (at = out.text.find('\f', start)) != std::string::npos; start = at + 1)
        pages.push_back(out.text.substr(start, at - start));
    return pages;
}

std::string name(const std::string &pdf)
{
    return fs::path(pdf).filename().string();
}

// ---- embedded text

struct EmbeddedTotals
{
    int pages = 0, embedded = 0, recognized = 0, withPeerText = 0, perfect = 0, emptyOurs = 0;
    double ours = 0, theirs = 0;
};

void embeddedText(const std::vector<std::string> &pdfs)
{
    std::printf("\n== Embedded text against pdftotext (word-sequence similarity)\n");
    std::printf("%-34s %5s %5s %5s %7s %7s %6s %7s\n", "document", "pages", "embed", "ocr",
                "min sim", "<1.000", "empty", "time x");
    EmbeddedTotals total;
    for (const std::string &pdf : pdfs) {
        double ours = 0, theirs = 0;
        const json answer = helper({{"operation", "extract"}, {"path", pdf}}, &ours);
        const auto peer = pdftotextPages(pdf, &theirs);
        if (!answer.contains("pages")) {
            std::printf("%-34s failed: %s\n", name(pdf).c_str(), answer.dump().c_str());
            continue;
        }
        EmbeddedTotals doc;
        double minimum = 1;
        std::vector<std::string> notes;
        for (const json &page : answer.at("pages")) {
            const int number = page.at("number").get<int>();
            const std::string text = page.at("text").get<std::string>();
            const std::string theirsText =
                std::size_t(number - 1) < peer.size() ? peer[std::size_t(number - 1)] : "";
            const bool embedded = page.at("method") == "embedded";
            ++doc.pages;
            (embedded ? doc.embedded : doc.recognized)++;
            const bool peerHasText = !words(theirsText).empty();
            if (words(text).empty() && peerHasText)
                ++doc.emptyOurs;
            if (!embedded || !peerHasText)
                continue;
            ++doc.withPeerText;
            const double s = similarity(text, theirsText);
            minimum = std::min(minimum, s);
            if (s >= 0.99995)
                ++doc.perfect;
            else
                notes.push_back("p" + std::to_string(number) + " " + std::to_string(s));
        }
        std::printf("%-34s %5d %5d %5d %7.3f %7d %6d %7.2f\n", name(pdf).c_str(), doc.pages,
                    doc.embedded, doc.recognized, minimum, doc.withPeerText - doc.perfect,
                    doc.emptyOurs, ours / std::max(theirs, 1e-6));
        for (const std::string &note : notes)
            std::printf("    below 1.000: %s\n", note.c_str());
        total.pages += doc.pages;
        total.embedded += doc.embedded;
        total.recognized += doc.recognized;
        total.withPeerText += doc.withPeerText;
        total.perfect += doc.perfect;
        total.emptyOurs += doc.emptyOurs;
        total.ours += ours;
        total.theirs += theirs;
    }
    std::printf("%-34s %5d %5d %5d %7s %7d %6d %7.2f\n", "TOTAL", total.pages, total.embedded,
                total.recognized, "", total.withPeerText - total.perfect, total.emptyOurs,
                total.ours / std::max(total.theirs, 1e-6));
    std::printf("embedded pages with peer text at 1.000: %d of %d; ours %.1f s, pdftotext %.1f s\n",
                total.perfect, total.withPeerText, total.ours, total.theirs);
}

// ---- recognition

struct ScanResult
{
    std::string document;
    int page = 0;
    double oursRate = 0, theirsRate = 0, oursSeconds = 0, theirsSeconds = 0;
    int oursDotless = 0, theirsDotless = 0;
    bool ok = false;
};

// The page drawn at 200 dpi as a JPEG, and a one-page PDF holding only that picture.
bool scanPage(const std::string &pdf, int number, const fs::path &jpegPath, const fs::path &pdfPath)
{
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf));
    if (!document)
        return false;
    std::unique_ptr<poppler::page> page(document->create_page(number - 1));
    if (!page)
        return false;
    const auto box = page->page_rect(poppler::media_box);
    const double dpiScale = 200.0 / 72.0;
    const extract::RgbImage image = extract::renderPage(
        *page, std::max(box.width(), box.height()) * dpiScale, dpiScale + 0.001);
    const auto jpeg = extract::encodeJpeg(image);
    const std::string bytes(jpeg.begin(), jpeg.end());
    writeFile(jpegPath, bytes);
    fixtures::PdfPage scanned;
    scanned.mediaBox = {0, 0, box.width(), box.height()};
    scanned.images.push_back({image.width, image.height, bytes});
    scanned.content = "q " + std::to_string(box.width()) + " 0 0 " + std::to_string(box.height()) +
                      " 0 0 cm /Im0 Do Q\n";
    writeFile(pdfPath, fixtures::makePdf({scanned}));
    return true;
}

ScanResult recognizePage(const std::string &pdf, int number, const std::string &reference)
{
    ScanResult result{name(pdf), number};
    const std::string stem = name(pdf) + "-" + std::to_string(number);
    const fs::path jpeg = work / (stem + ".jpg"), image = work / (stem + ".pdf");
    if (!scanPage(pdf, number, jpeg, image))
        return result;
    const json answer =
        helper({{"operation", "extract"}, {"path", image.string()}}, &result.oursSeconds);
    if (!answer.contains("pages"))
        return result;
    const std::string ours = answer.at("pages")[0].at("text").get<std::string>();
    const Output theirs = run({"tesseract", jpeg.string(), "stdout", "-l", "deu+eng", "--oem", "1",
                               "--psm", "3", "--dpi", "200"},
                              "/dev/null", {"OMP_THREAD_LIMIT=1"});
    result.theirsSeconds = theirs.seconds;
    if (!theirs.ok)
        return result;
    result.oursRate = errorRate(ours, reference);
    result.theirsRate = errorRate(theirs.text, reference);
    result.oursDotless = dotlessCount(ours);
    result.theirsDotless = dotlessCount(theirs.text);
    result.ok = true;
    if (std::getenv("BENCH_KEEP_TEXT")) {
        writeFile(work / (stem + ".ours.txt"), ours);
        writeFile(work / (stem + ".tesseract.txt"), theirs.text);
        writeFile(work / (stem + ".reference.txt"), reference);
    }
    return result;
}

void recognition(const std::vector<std::string> &pdfs, int perDocument, int jobs)
{
    std::printf("\n== Recognition at 200 dpi against pdftotext's text of the original page "
                "(character error rate)\n");
    struct Job
    {
        std::string pdf;
        int page;
        std::string reference;
    };
    std::vector<Job> queue;
    for (const std::string &pdf : pdfs) {
        const auto pages = pdftotextPages(pdf);
        // Pages with a fair amount of text, spread over the document.
        std::vector<int> candidates;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (comparable(pages[i]).size() >= 400)
                candidates.push_back(int(i) + 1);
        }
        const int take = std::min<int>(perDocument, int(candidates.size()));
        for (int k = 0; k < take; ++k) {
            const int page =
                candidates[std::size_t((2 * k + 1) * candidates.size() / std::size_t(2 * take))];
            queue.push_back({pdf, page, pages[std::size_t(page - 1)]});
        }
    }
    std::vector<ScanResult> results(queue.size());
    std::size_t next = 0;
    std::mutex mutex;
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next >= queue.size())
                    return;
                i = next++;
            }
            results[i] = recognizePage(queue[i].pdf, queue[i].page, queue[i].reference);
        }
    };
    std::vector<std::future<void>> workers;
    for (int j = 0; j < jobs; ++j)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto &w : workers)
        w.get();

    std::printf("%-34s %5s %9s %9s %6s %6s %8s %8s\n", "document", "page", "CER ours", "CER tess",
                "ı ours", "ı tess", "s ours", "s tess");
    std::vector<double> ours, theirs;
    double oursTime = 0, theirsTime = 0;
    int oursDotless = 0, theirsDotless = 0, failed = 0;
    for (const ScanResult &r : results) {
        if (!r.ok) {
            std::printf("%-34s %5d failed\n", r.document.c_str(), r.page);
            ++failed;
            continue;
        }
        std::printf("%-34s %5d %9.4f %9.4f %6d %6d %8.1f %8.1f\n", r.document.c_str(), r.page,
                    r.oursRate, r.theirsRate, r.oursDotless, r.theirsDotless, r.oursSeconds,
                    r.theirsSeconds);
        ours.push_back(r.oursRate);
        theirs.push_back(r.theirsRate);
        oursTime += r.oursSeconds;
        theirsTime += r.theirsSeconds;
        oursDotless += r.oursDotless;
        theirsDotless += r.theirsDotless;
    }
    std::printf(
        "median CER: ours %.4f, tesseract %.4f (%s); mean: ours %.4f, tesseract %.4f\n",
        median(ours), median(theirs), median(ours) <= median(theirs) ? "ok" : "WORSE",
        ours.empty() ? 0 : std::accumulate(ours.begin(), ours.end(), 0.0) / ours.size(),
        theirs.empty() ? 0 : std::accumulate(theirs.begin(), theirs.end(), 0.0) / theirs.size());
    std::printf("dotless i: ours %d, tesseract %d; time: ours %.1f s, tesseract %.1f s (one "
                "thread each); pages %zu, failed %d\n",
                oursDotless, theirsDotless, oursTime, theirsTime, ours.size(), failed);
}

// ---- document layout

void layout(const std::vector<std::string> &pdfs, const std::string &listFile)
{
    std::printf("\n== Document layout on pages with tables and pages with listings\n");
    std::ifstream list(listFile);
    std::map<std::string, std::string> byName;
    for (const std::string &pdf : pdfs)
        byName[name(pdf)] = pdf;
    // A table beyond those expected on a page is a false one: a listing or a framed example
    // read as a table.
    int pages = 0, found = 0, expected = 0, missed = 0, falseTables = 0, listingPages = 0,
        onListingPages = 0;
    std::string sample;
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string document, kind;
        int page = 0, wanted = 0;
        fields >> document >> page >> kind >> wanted;
        if (!byName.count(document)) {
            std::printf("%-34s %5d not in the corpus\n", document.c_str(), page);
            continue;
        }
        const fs::path single = work / (document + "-layout-" + std::to_string(page) + ".pdf");
        run({"pdfseparate", "-f", std::to_string(page), "-l", std::to_string(page),
             byName[document], single.string()});
        double seconds = 0;
        const json answer = helper(
            {{"operation", "extract"}, {"path", single.string()}, {"processor", "apple-documents"}},
            &seconds);
        if (!answer.contains("pages")) {
            std::printf("%-34s %5d failed: %s\n", document.c_str(), page, answer.dump().c_str());
            continue;
        }
        const json &tables = answer.at("pages")[0].at("tables");
        const int count = int(tables.size());
        std::string shape;
        for (const json &t : tables)
            shape += std::to_string(t.at("rows").get<int>()) + "x" +
                     std::to_string(t.at("columns").get<int>()) + " ";
        std::printf("%-34s %5d %-8s expected %d found %d %s(%.1f s)\n", document.c_str(), page,
                    kind.c_str(), wanted, count, shape.c_str(), seconds);
        ++pages;
        found += count;
        expected += wanted;
        missed += std::max(0, wanted - count);
        falseTables += std::max(0, count - wanted);
        if (kind == "listing") {
            ++listingPages;
            onListingPages += count;
        }
        if (sample.empty() && wanted > 0 && count > 0) {
            const std::string text = answer.at("pages")[0].at("text").get<std::string>();
            const auto at = text.find("| --- ");
            const auto from = at == std::string::npos ? std::string::npos : text.rfind('\n', at);
            sample = document + " page " + std::to_string(page) + ":\n" +
                     text.substr(from == std::string::npos ? 0 : from + 1, 700);
        }
    }
    std::printf("pages %d: tables expected %d, found %d, missed %d; false tables %d (%d on %d "
                "listing-only pages); false share %.3f (%s)\n",
                pages, expected, found, missed, falseTables, onListingPages, listingPages,
                found ? double(falseTables) / found : 0.0,
                found && double(falseTables) / found > 0.1 ? "ABOVE one in ten" : "ok");
    if (!sample.empty())
        std::printf("sample, %s\n", sample.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::cerr << "usage: bench_extract_corpus <work folder> <layout page list> <pdf>...\n";
        return 2;
    }
    // Figures show as they come, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    work = argv[1];
    fs::create_directories(work);
    const std::string listFile = argv[2];
    std::vector<std::string> pdfs(argv + 3, argv + argc);
    const char *jobsText = std::getenv("BENCH_JOBS");
    const char *perDocumentText = std::getenv("BENCH_OCR_PAGES");
    const int jobs = std::max(1, jobsText ? std::atoi(jobsText) : 4);
    const int perDocument = std::max(1, perDocumentText ? std::atoi(perDocumentText) : 3);
    const auto start = std::chrono::steady_clock::now();
    // BENCH_ONLY=embedded, recognition or layout runs one part.
    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    if (only.empty() || only == "embedded")
        embeddedText(pdfs);
    if (only.empty() || only == "recognition")
        recognition(pdfs, perDocument, jobs);
    if (only.empty() || only == "layout")
        layout(pdfs, listFile);
    std::printf("\nbenchmark time %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
