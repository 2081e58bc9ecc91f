// Files of the companion programs: a file read whole; an output written
// whole, or a table streamed row by row by several workers in the order of
// its rows.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "recordio/record.h"
#include "common/workers.h"

namespace kreno::tools {

// The whole of a file; throws ToolError when it cannot be opened.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path + ": cannot be opened for reading");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes an output file ("-": standard output); says so on `err` when it
// cannot.
inline bool write_file(const std::string& path, const std::string& text, std::ostream& out, std::ostream& err,
                       const char* tool) {
    if (path == "-") {
        out << text;
        return true;
    }
    recordio::OutputFile f(path);
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && f.close();
    if (!ok) err << tool << ": " << path << ": cannot be written\n";
    return ok;
}

// Writes a table ("-": standard output): its head, then its rows, row g
// appended to a string by row(g, text), formatted by `threads` workers a
// block at a time into buffers that are reused, and written in order (a
// table of a wide window runs to tens of megabytes: it is never held
// whole). Says so on `err` when the file cannot be written.
template <class F>
bool write_table(const std::string& path, const std::string& head, int rows, int threads, F&& row, std::ostream& out,
                 std::ostream& err, const char* tool) {
    recordio::OutputFile file;
    bool ok = path == "-" || file.open(path);
    auto put = [&](const std::string& text) {
        if (path == "-") ok = static_cast<bool>(out.write(text.data(), static_cast<std::streamsize>(text.size())));
        else ok = ok && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    };
    if (ok) put(head);
    constexpr int BLOCK = 512;
    const int T = std::max(1, std::min(threads, (rows + BLOCK - 1) / BLOCK));
    const int rounds = (rows + T * BLOCK - 1) / (T * BLOCK);
    // Round r formats its T blocks into one set of buffers while one worker
    // writes the other set, round r - 1's, to the file.
    std::array<std::vector<std::string>, 2> sets;
    for (auto& set : sets) set.resize(static_cast<std::size_t>(T));
    for (int r = 0; r <= rounds && ok; ++r) {
        std::vector<std::string>& now = sets[static_cast<std::size_t>(r % 2)];
        const std::vector<std::string>& before = sets[static_cast<std::size_t>((r + 1) % 2)];
        const int writes = r > 0 ? 1 : 0, tasks = (r < rounds ? T : 0) + writes;
        std::atomic<int> next{0};
        on_threads(std::min(T, tasks), [&] {
            for (int t = next++; t < tasks; t = next++) {
                if (t < writes) {
                    for (const std::string& p : before) put(p);
                    continue;
                }
                // Formatted in a string of the worker's own: the blocks'
                // string objects share cache lines, and every append
                // writes its object's length.
                std::string p;
                p.swap(now[static_cast<std::size_t>(t - writes)]);
                p.clear();
                const int g0 = (r * T + t - writes) * BLOCK, g1 = std::min(rows, g0 + BLOCK);
                for (int g = g0; g < g1; ++g) row(g, p);
                p.swap(now[static_cast<std::size_t>(t - writes)]);
            }
        });
    }
    if (path != "-") ok = file.close() && ok;
    if (!ok) {
        err << tool << ": " << path << ": cannot be written\n";
        return false;
    }
    return true;
}

// The first bytes of a file (empty when it cannot be read).
inline std::string file_head(const std::string& path, std::size_t bytes = 256) {
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

// An output about to be written must be new ("-" is standard output), or
// a file this tool wrote: one whose first bytes hold `marker`, or that
// `ours` recognises. It is never one of `inputs`. Throws ToolError, before
// anything is written, naming the file and what to do.
inline void check_output(const std::string& path, const std::vector<std::string>& inputs, const std::string& marker,
                         const char* tool, const std::function<bool(const std::string&)>& ours = {}) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path == "-" || !fs::exists(path, ec)) return;
    for (const std::string& in : inputs)
        if (fs::equivalent(path, in, ec))
            throw ToolError(path + ": is an input of this run; refusing to overwrite it (choose another -o)");
    const std::string head = file_head(path);
    if (head.find(marker) == std::string::npos && !(ours && ours(path)))
        throw ToolError(path + ": exists and was not written by " + tool +
                        "; refusing to replace it (remove it, or choose another -o)");
}

}  // namespace kreno::tools
