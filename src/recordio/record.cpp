// Interpreting templates for writes and reads, and the unit table.
#include "recordio/record.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kreno::recordio {
namespace {

using Kind = Node::Kind;

bool is_data(Kind k) { return k == Kind::I || k == Kind::F || k == Kind::A; }

// A real goes into an integer only when its integer part fits 32 bits.
bool fits_int(double v) { return v > -2147483649.0 && v < 2147483648.0; }

// Appends one list item under its descriptor; a type the descriptor cannot
// take fills the field with asterisks.
void append_item(std::string& line, const Op& op, const Out& v) {
    switch (op.kind) {
    case Kind::I:
        switch (v.kind) {
        case Out::Kind::Int: return append_int(line, v.i, op.width);
        case Out::Kind::Real4:
            if (!fits_int(v.f)) break;
            return append_int(line, static_cast<std::int32_t>(v.f), op.width);
        case Out::Kind::Real8:
            if (!fits_int(v.d)) break;
            return append_int(line, static_cast<std::int32_t>(v.d), op.width);
        case Out::Kind::Text: break;
        }
        break;
    case Kind::F:
        switch (v.kind) {
        case Out::Kind::Int: return append_real(line, v.i, op.width, op.decimals);
        case Out::Kind::Real4: return append_real(line, static_cast<double>(v.f), op.width, op.decimals);
        case Out::Kind::Real8: return append_real(line, v.d, op.width, op.decimals);
        case Out::Kind::Text: break;
        }
        break;
    case Kind::A:
        if (v.kind == Out::Kind::Text) {
            const int width = op.width == 0 ? 4 : op.width;
            if (width >= 4) {
                line.append(static_cast<std::size_t>(width) - 4, ' ');
                line.append(v.w.begin(), v.w.end());
            } else {
                line.append(v.w.begin(), v.w.begin() + width);
            }
            return;
        }
        break;
    default: break;
    }
    line.append(static_cast<std::size_t>(op.width == 0 ? 4 : op.width), '*');
}

}  // namespace

// A write produces records until the list is used up: after the last item,
// text, X and / still go out up to the next data descriptor or the end of the
// template; a longer list restarts the template on a new record. X only moves
// the position, so blanks appear only when something is written after them.
// Each record goes to emit(line) as it is finished; `line` is the caller's,
// so that its room is kept from record to record and from write to write.
template <class Emit>
void render_each(const Format& fmt, std::span<const Out> list, std::string& line, Emit&& emit) {
    line.clear();
    std::size_t pos = 0, next = 0;
    const auto& ops = fmt.ops();
    // Fields follow one another; X moves on without writing, so the line
    // is padded up to the next field when one comes. Nothing moves back.
    auto at_pos = [&] {
        if (line.size() < pos) line.resize(pos, ' ');
    };
    std::size_t k = 0;
    while (true) {
        if (k == ops.size()) {
            emit(line);
            if (next == list.size() || !fmt.has_data()) break;
            line.clear();
            pos = 0;
            k = 0;
            continue;
        }
        const Op& op = ops[k];
        if (is_data(op.kind)) {
            if (next == list.size()) {
                emit(line);
                break;
            }
            at_pos();
            append_item(line, op, list[next++]);
            pos = line.size();
        } else if (op.kind == Kind::X) {
            pos += static_cast<std::size_t>(op.width);
        } else if (op.kind == Kind::Slash) {
            emit(line);
            line.clear();
            pos = 0;
        } else {
            at_pos();
            line += op.text;
            pos = line.size();
        }
        ++k;
    }
}

std::vector<std::string> render(const Format& fmt, std::span<const Out> list) {
    std::vector<std::string> records;
    std::string line;
    line.reserve(160);  // a card or a printed line, without regrowing
    render_each(fmt, list, line, [&](const std::string& r) { records.push_back(r); });
    return records;
}

struct Units::Conn {
    enum class Mode { Input, File, Capture, Stderr, Null } mode;
    std::string name;
    // input
    std::vector<std::string> lines;
    std::size_t line = 0;  // records read so far
    // output
    OutputFile out;
    std::string buffer;
};

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();  // a deck saved with CR LF line ends
        lines.push_back(std::move(l));
        start = end + 1;
    }
    return lines;
}

std::string fort_name(int unit) { return "fort." + std::to_string(unit); }

std::string columns(std::size_t first, std::size_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

std::string field_name(const Card& card, std::size_t index) {
    if (index < card.fields.size()) return card.fields[index];
    return "value " + std::to_string(index + 1);
}

// The card as read, with a tab shown as '>' and other control characters as
// '?', so that the marker line stays under the field's columns.
std::string visible(const std::string& rec) {
    std::string s = rec;
    for (char& c : s) {
        if (c == '\t') c = '>';
        else if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return s;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The usual ways a hand-typed number misses its field: a tab (one column,
// wherever it stands), two numbers in one field, or a number that runs
// across the field's edge. col is 0-based, w the width.
std::vector<std::string> column_causes(const std::string& rec, std::size_t col, std::size_t w,
                                       const std::string& name) {
    std::vector<std::string> out;
    const std::size_t end = std::min(rec.size(), col + w);
    std::vector<std::size_t> tabs;
    for (std::size_t i = rec.find('\t'); i != std::string::npos && i < end; i = rec.find('\t', i + 1))
        tabs.push_back(i + 1);
    if (!tabs.empty()) {
        std::string where = "column " + std::to_string(tabs[0]);
        if (tabs.size() > 1) {
            where = "columns ";
            for (std::size_t i = 0; i < tabs.size(); ++i)
                where += (i == 0 ? "" : i + 1 == tabs.size() ? " and " : ", ") + std::to_string(tabs[i]);
        }
        out.push_back(where + (tabs.size() > 1 ? " hold tab characters" : " holds a tab character") +
                      " (shown as >), each counting as one column" +
                      (tabs[0] <= col ? " and shifting the fields after it" : "") + ": type spaces instead");
    }
    std::string field = col < rec.size() ? rec.substr(col, end - col) : std::string();
    const std::size_t a = field.find_first_not_of(" \t"), b = field.find_last_not_of(" \t");
    if (a != std::string::npos && field.find_first_of(" \t", a) < b)
        out.push_back("the field holds more than one number");
    if (a == 0 && col > 0 && !blank(rec[col - 1]))
        out.push_back("a number runs into the field across column " + std::to_string(col + 1));
    if (b != std::string::npos && b + 1 == w && col + w < rec.size() && !blank(rec[col + w]))
        out.push_back("a number runs on past column " + std::to_string(col + w));
    if (!out.empty())
        out.push_back("cards are fixed-column: " + name + " is read from columns " + columns(col + 1, col + w) +
                      " only, and every number must stand within its own columns");
    return out;
}

std::string closing(const Format& fmt) {
    return "  (template " + fmt.text() + "; " + DECK_FORMAT_DOC + " describes every card)";
}

// A field that cannot be converted: the bare form without a card, else the
// card and field by name, the card with a marker under the field, the
// likely causes and where the deck format is described.
std::string conversion_message(const std::string& at, const Format& fmt, const Card& card,
                               const std::string& rec, std::size_t col, std::size_t w, std::size_t index,
                               const std::string& field, const char* why) {
    std::string shown = field;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    shown.erase(0, std::min(shown.find_first_not_of(' '), shown.size()));
    const std::string cols = "columns " + columns(col + 1, col + w) + ": ";
    if (card.name.empty())
        return at + ": " + cols + "\"" + shown + "\" " + why + " (template " + fmt.text() + ")";
    const std::string name = field_name(card, index);
    std::string msg = at + ": " + cols + card.name + ", " + name + ": \"" + visible(shown) + "\" " + why;
    msg += "\n    " + visible(rec);
    msg += "\n    " + std::string(col, ' ') + std::string(w, '^');
    for (const std::string& c : column_causes(rec, col, w, name)) msg += "\n  " + c;
    if (!card.hint.empty()) msg += "\n  " + card.hint;
    return msg + "\n" + closing(fmt);
}

}  // namespace

Units::Units() = default;
Units::~Units() { flush(); }

std::string Units::path_of(const std::string& name) const {
    if (folder_.empty() || name.empty() || name.front() == '/') return name;
    return folder_ + "/" + name;
}

void Units::connect_input(int unit, const std::string& path) {
    std::ifstream in(path_of(path), std::ios::binary);
    if (!in) throw IoError(path + ": cannot be opened for reading (unit " + std::to_string(unit) + ")");
    std::ostringstream ss;
    ss << in.rdbuf();
    attach_text(unit, ss.str(), path);
}

// Opens a file to be written from its start, as fopen's "w" does, except
// that an existing regular file is cut to its first byte rather than to
// nothing. The first block written overwrites that byte, and a file left
// with nothing written is emptied when it is closed: the file ends with
// exactly what the run wrote and, before its first block, holds that one
// old byte only. The reason: ext4 starts writing a file out when it is
// closed after a cut to zero length (auto_da_alloc, its guard for programs
// that rewrite a file without syncing it), and the next run's cut waits
// for that write. Here that is 0.6 ms per output file, a tenth of a small
// deck's whole run when a scan reruns it in one folder.
bool OutputFile::open(const std::string& path) {
    close();
    stale_byte_ = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (ftruncate(fd, 1) == 0) {
            stale_byte_ = true;
        } else if (ftruncate(fd, 0) != 0) {
            ::close(fd);
            return false;
        }
    }
    file_ = fdopen(fd, "w");
    if (!file_) ::close(fd);
    return file_ != nullptr;
}

bool OutputFile::close() {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (stale_byte_ && std::ftell(file_) == 0)  // nothing written over it
        ok = ftruncate(fileno(file_), 0) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

void Units::connect_output(int unit, const std::string& path) {
    auto c = std::make_unique<Conn>();
    if (!c->out.open(path_of(path)))
        throw IoError(path + ": cannot be opened for writing (unit " + std::to_string(unit) + ")");
    c->mode = Conn::Mode::File;
    c->name = path;
    conns_[unit] = std::move(c);
}

void Units::attach_text(int unit, std::string text, std::string name) {
    auto c = std::make_unique<Conn>();
    c->mode = Conn::Mode::Input;
    c->name = std::move(name);
    c->lines = split_lines(text);
    conns_[unit] = std::move(c);
}

void Units::capture(int unit) {
    auto c = std::make_unique<Conn>();
    c->mode = Conn::Mode::Capture;
    c->name = "unit " + std::to_string(unit);
    conns_[unit] = std::move(c);
}

std::string Units::captured(int unit) const {
    auto it = conns_.find(unit);
    return it == conns_.end() ? std::string() : it->second->buffer;
}

Units::Conn& Units::open_for_write(int unit) {
    auto it = conns_.find(unit);
    if (it != conns_.end()) {
        if (it->second->mode == Conn::Mode::Input)
            throw IoError(it->second->name + ": unit " + std::to_string(unit) +
                          " holds input that is being read; refusing to write to it");
        return *it->second;
    }
    if (unit <= 0) {
        auto c = std::make_unique<Conn>();
        c->mode = unit == 0 ? Conn::Mode::Stderr : Conn::Mode::Null;
        c->name = unit == 0 ? "standard error" : "unit " + std::to_string(unit);
        return *(conns_[unit] = std::move(c));
    }
    connect_output(unit, fort_name(unit));
    return *conns_[unit];
}

Units::Conn& Units::open_for_read(int unit) {
    auto it = conns_.find(unit);
    if (it != conns_.end()) {
        if (it->second->mode != Conn::Mode::Input)
            throw IoError(it->second->name + ": unit " + std::to_string(unit) +
                          " is written by this run; refusing to read input from it");
        return *it->second;
    }
    if (unit <= 0) throw IoError("unit " + std::to_string(unit) + " cannot be read");
    connect_input(unit, fort_name(unit));
    return *conns_[unit];
}

void Units::write(int unit, const Format& fmt, std::span<const Out> list) {
    Conn& c = open_for_write(unit);
    if (c.mode == Conn::Mode::Null) return;
    // Records straight to the unit, through one line per thread: a point's
    // report is some fifty writes, each of them a few heap blocks before.
    thread_local std::string line;
    render_each(fmt, list, line, [&](const std::string& r) { put_record(c, r); });
}

void Units::write_text(int unit, std::string_view line) {
    Conn& c = open_for_write(unit);
    put_record(c, std::string(line));
}

void Units::write_records(int unit, std::span<const std::string> records) {
    Conn& c = open_for_write(unit);
    if (c.mode == Conn::Mode::Null) return;
    for (const std::string& r : records) put_record(c, r);
}

void Units::put_record(Conn& c, const std::string& r) {
    switch (c.mode) {
    case Conn::Mode::File:
        std::fwrite(r.data(), 1, r.size(), c.out.get());
        std::fputc('\n', c.out.get());
        break;
    case Conn::Mode::Stderr:
        std::fwrite(r.data(), 1, r.size(), stderr);
        std::fputc('\n', stderr);
        break;
    case Conn::Mode::Capture:
        c.buffer += r;
        c.buffer += '\n';
        break;
    default: break;
    }
}

// A read takes a new record for every statement, for every / and whenever a
// longer list restarts the template. A short record reads as padded with
// blanks.
void Units::read(int unit, const Format& fmt, std::span<const In> list, const Card& card) {
    Conn& c = open_for_read(unit);
    auto next_record = [&]() -> const std::string& {
        if (c.line >= c.lines.size()) {
            ++c.line;
            const std::string at = c.name + ":" + std::to_string(c.line);
            if (card.name.empty())
                throw IoError(at + ": end of file where a record was expected (template " + fmt.text() + ")");
            std::string msg = at + ": end of file: " + card.name + " expected";
            if (!card.hint.empty()) msg += "\n  " + card.hint;
            throw IoError(msg + "\n" + closing(fmt));
        }
        return c.lines[c.line++];
    };
    const std::string* rec = &next_record();
    std::size_t col = 0, next = 0;
    const auto& ops = fmt.ops();
    std::size_t k = 0;
    while (next < list.size()) {
        if (k == ops.size()) {
            if (!fmt.has_data()) break;
            rec = &next_record();
            col = 0;
            k = 0;
            continue;
        }
        const Op& op = ops[k++];
        if (op.kind == Kind::X) {
            col += static_cast<std::size_t>(op.width);
            continue;
        }
        if (op.kind == Kind::Slash) {
            rec = &next_record();
            col = 0;
            continue;
        }
        if (op.kind == Kind::Text) {
            col += op.text.size();
            continue;
        }
        const In& item = list[next++];
        std::size_t w = static_cast<std::size_t>(op.width == 0 ? 4 : op.width);
        std::string field = col < rec->size() ? rec->substr(col, w) : std::string();
        field.resize(w, ' ');
        try {
            if (op.kind == Kind::A) {
                if (item.kind != In::Kind::Text) throw std::invalid_argument("is not text");
                Word& word = *static_cast<Word*>(item.p);
                std::string v = w >= 4 ? field.substr(w - 4) : field + std::string(4 - w, ' ');
                for (int i = 0; i < 4; ++i) word[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i)];
            } else if (op.kind == Kind::I) {
                std::int32_t v = read_int(field);
                switch (item.kind) {
                case In::Kind::Int: *static_cast<int*>(item.p) = v; break;
                case In::Kind::Real4: *static_cast<float*>(item.p) = static_cast<float>(v); break;
                case In::Kind::Real8: *static_cast<double*>(item.p) = v; break;
                case In::Kind::Text: throw std::invalid_argument("is not text");
                }
            } else {
                float v = read_real(field, op.decimals);
                switch (item.kind) {
                case In::Kind::Real4: *static_cast<float*>(item.p) = v; break;
                case In::Kind::Real8: *static_cast<double*>(item.p) = v; break;
                case In::Kind::Int:
                    if (!fits_int(v)) throw std::invalid_argument("does not fit an integer item");
                    *static_cast<int*>(item.p) = static_cast<int>(v);
                    break;
                case In::Kind::Text: throw std::invalid_argument("is not text");
                }
            }
        } catch (const std::invalid_argument& e) {
            throw IoError(conversion_message(c.name + ":" + std::to_string(c.line), fmt, card, *rec, col, w,
                                             next - 1, field, e.what()));
        }
        col += w;
    }
}

std::optional<std::string> Units::peek(int unit) {
    Conn& c = open_for_read(unit);
    if (c.line >= c.lines.size()) return std::nullopt;
    return c.lines[c.line];
}

void Units::skip(int unit) {
    if (peek(unit)) ++conns_[unit]->line;
}

bool Units::is_input(int unit) const {
    auto it = conns_.find(unit);
    return it != conns_.end() && it->second->mode == Conn::Mode::Input;
}

bool Units::is_output(int unit) const {
    auto it = conns_.find(unit);
    return it != conns_.end() && it->second->mode != Conn::Mode::Input;
}

std::string Units::name(int unit) const {
    auto it = conns_.find(unit);
    if (it != conns_.end()) return it->second->name;
    if (unit == 0) return "standard error";
    return unit < 0 ? "unit " + std::to_string(unit) : fort_name(unit);
}

std::string Units::where(int unit) const {
    auto it = conns_.find(unit);
    if (it == conns_.end()) return name(unit);
    return it->second->name + ":" + std::to_string(it->second->line);
}

std::string Units::last_record(int unit) const {
    auto it = conns_.find(unit);
    if (it == conns_.end() || it->second->mode != Conn::Mode::Input) return {};
    const Conn& c = *it->second;
    return c.line >= 1 && c.line <= c.lines.size() ? c.lines[c.line - 1] : std::string();
}

void Units::flush() {
    for (auto& [u, c] : conns_)
        if (c->out) std::fflush(c->out.get());
    std::fflush(stderr);
}

}  // namespace kreno::recordio
