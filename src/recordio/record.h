// Formatted record I/O: fixed-column card images and line-printer records,
// described by format templates such as "(I4,1X,3F10.0)".
//
// A template is parsed once (Format) and then interpreted for every read or
// write. Units are numbered connections (Units): 5, 6, 7 are connected by name
// by the driver; unit 0 is standard error; any other positive unit N is the
// file "fort.N" in the run's folder (the current one unless set_folder named
// another); a negative unit writes nothing.
#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kreno::recordio {

// Four characters of text in a four-byte slot (written and read under A4).
using Word = std::array<char, 4>;

// A read or connection failure; the message names file, line, columns,
// template and the text found. The run ends with exit status 2.
struct IoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One node of a parsed template.
struct Node {
    enum class Kind : std::uint8_t { I, F, A, X, Slash, Text, Group };
    Kind kind = Kind::Text;
    int repeat = 1;            // repeat count written before the descriptor
    int width = 0;             // w of Iw, Fw.d, Aw; n of nX
    int decimals = 0;          // d of Fw.d
    std::string text;          // Text
    std::vector<Node> items;   // Group
};

// A primitive step of a template with groups and repeats expanded.
struct Op {
    Node::Kind kind;
    int width = 0;
    int decimals = 0;
    std::string text;
};

class Format {
public:
    // Throws std::invalid_argument for a template that cannot be parsed.
    explicit Format(std::string_view text);
    const std::string& text() const { return text_; }
    const std::vector<Node>& items() const { return items_; }
    const std::vector<Op>& ops() const { return ops_; }
    bool has_data() const { return has_data_; }

private:
    std::string text_;
    std::vector<Node> items_;
    std::vector<Op> ops_;
    bool has_data_ = false;
};

// An output list item: an integer, a single or double real, or a text word.
// A complex number is passed as two doubles, real part first.
struct Out {
    enum class Kind : std::uint8_t { Int, Real4, Real8, Text } kind;
    std::int32_t i = 0;
    float f = 0.0f;
    double d = 0.0;
    Word w{};
    Out(int v) : kind(Kind::Int), i(v) {}
    Out(float v) : kind(Kind::Real4), f(v) {}
    Out(double v) : kind(Kind::Real8), d(v) {}
    Out(const Word& v) : kind(Kind::Text), w(v) {}
};

// What a card is, for the message of a read that fails: its name as a deck's
// author knows it ("atom card 3", "shell card 2 of group \"SI\"") and the
// name of each data field in template order ("X (fractional along a)"); items
// past the named ones are called "value N". `hint` is the usual cause when a
// card at this place cannot be read, or empty. Without a name, messages keep
// the bare "file:line: columns a-b: ..." form.
struct Card {
    std::string name;
    std::span<const char* const> fields;
    std::string hint;
};

// Where the deck format is described, for the hints of deck messages.
inline constexpr const char* DECK_FORMAT_DOC = "docs/deck-format.md";

// An input list item: where the converted field is stored.
struct In {
    enum class Kind : std::uint8_t { Int, Real4, Real8, Text } kind;
    void* p;
    In(int* v) : kind(Kind::Int), p(v) {}
    In(float* v) : kind(Kind::Real4), p(v) {}
    In(double* v) : kind(Kind::Real8), p(v) {}
    In(Word* v) : kind(Kind::Text), p(v) {}
};

// Field renderings, exposed for tests and tools; the append_ forms add the
// field to the end of `out`.
std::string render_int(std::int32_t v, int width);
std::string render_real(double v, int width, int decimals);
void append_int(std::string& out, std::int32_t v, int width);
void append_real(std::string& out, double v, int width, int decimals);
// Converts one input field (exactly the columns of the field). Throws
// std::invalid_argument with a short reason when it is not a number.
std::int32_t read_int(std::string_view field);
float read_real(std::string_view field, int decimals);

// Renders the records a write statement produces, without the line ends.
std::vector<std::string> render(const Format& fmt, std::span<const Out> list);
inline std::vector<std::string> render(const Format& fmt, std::initializer_list<Out> list) {
    return render(fmt, std::span<const Out>(list.begin(), list.size()));
}

// A file written from its start, as fopen's "w" opens it, except that an
// existing regular file is not cut to nothing (see record.cpp for why): it
// ends with exactly what was written once closed. Also the companions'
// output files.
class OutputFile {
public:
    OutputFile() = default;
    explicit OutputFile(const std::string& path) { open(path); }
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    bool open(const std::string& path);  // false when it cannot be opened
    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes the file; false when it was not open, or a write or the close
    // failed.
    bool close();

private:
    std::FILE* file_ = nullptr;
    bool stale_byte_ = false;  // the file still begins with a byte of its old content
};

class Units {
public:
    Units();
    ~Units();
    Units(const Units&) = delete;
    Units& operator=(const Units&) = delete;

    // Resolves relative file names (and the "fort.N" of unnamed units) in
    // this folder instead of the current one; messages keep the bare names.
    // Set before the first connection.
    void set_folder(std::string folder) { folder_ = std::move(folder); }

    // Connects a unit to a named file. An input unit's file must exist
    // (IoError otherwise); an output unit's file is replaced.
    void connect_input(int unit, const std::string& path);
    void connect_output(int unit, const std::string& path);
    // In-memory connections for tests: a unit read from text, and a unit
    // whose records are kept in memory (see captured()).
    void attach_text(int unit, std::string text, std::string name = "deck");
    void capture(int unit);
    std::string captured(int unit) const;

    void write(int unit, const Format& fmt, std::span<const Out> list);
    void write(int unit, const Format& fmt, std::initializer_list<Out> list = {}) {
        write(unit, fmt, std::span<const Out>(list.begin(), list.size()));
    }
    // Writes one record of free text (messages of the run itself).
    void write_text(int unit, std::string_view line);
    // Writes records as render() gives them: the same as the write that
    // rendered them.
    void write_records(int unit, std::span<const std::string> records);
    // Each read statement starts a new record. Throws IoError at the end of
    // the file or for a field that cannot be converted; with a named card the
    // message names card and field, shows the card with a marker under the
    // field and gives the likely cause.
    void read(int unit, const Format& fmt, std::span<const In> list, const Card& card = {});
    void read(int unit, const Format& fmt, std::initializer_list<In> list, const Card& card = {}) {
        read(unit, fmt, std::span<const In>(list.begin(), list.size()), card);
    }

    // The record the next read of a unit would take, left unread; nothing
    // at the end of the file.
    std::optional<std::string> peek(int unit);
    // Consumes the record peek() shows, if any.
    void skip(int unit);

    bool is_input(int unit) const;   // connected (or opened) for reading
    bool is_output(int unit) const;  // connected (or opened) for writing
    std::string name(int unit) const;  // file name a unit reads or writes
    // "file:line" of the record last read from a unit, for messages.
    std::string where(int unit) const;
    // The text of the record last read from a unit (empty before any read).
    std::string last_record(int unit) const;
    void flush();

private:
    struct Conn;
    Conn& open_for_write(int unit);
    Conn& open_for_read(int unit);
    static void put_record(Conn& c, const std::string& r);
    std::string path_of(const std::string& name) const;
    std::map<int, std::unique_ptr<Conn>> conns_;
    std::string folder_;
};

}  // namespace kreno::recordio
