#pragma once
// Lines for the journal: when standard error is the journal's stream, each line starts with
// its syslog priority ("<4>"), so warnings and errors stand out in journalctl. Elsewhere the
// lines are written unchanged.

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace tq3 {

enum class LinePriority { error = 3, warning = 4, info = 6 };

// True when journalStream (the text of JOURNAL_STREAM, "device:inode") names the file that fd
// is open on.
bool namesJournalStream(int fd, const char* journalStream);

// Writes whole lines to target, each after its priority prefix. A line is info unless
// atPriority named another before its first character.
class JournalLines : public std::streambuf {
public:
    explicit JournalLines(std::streambuf* target) : m_target(target) {}
    ~JournalLines() override;
    JournalLines(const JournalLines&) = delete;
    JournalLines& operator=(const JournalLines&) = delete;

    void setNextPriority(LinePriority priority) { m_next = priority; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void put(char c);
    void endLine();

    std::streambuf* m_target;
    std::string m_line; // the line under way, its prefix first
    LinePriority m_next = LinePriority::info;
};

// Names the priority of the next line written to out (when out writes to the journal);
// returns out.
std::ostream& atPriority(std::ostream& out, LinePriority priority);
inline std::ostream& warningLine(std::ostream& out) {
    return atPriority(out, LinePriority::warning);
}
inline std::ostream& errorLine(std::ostream& out) {
    return atPriority(out, LinePriority::error);
}

// While it lives, out's lines carry their priority when fd (the descriptor out writes to) is
// the journal's stream as the environment's JOURNAL_STREAM names it.
class JournalPriorities {
public:
    JournalPriorities(std::ostream& out, int fd);
    ~JournalPriorities();
    JournalPriorities(const JournalPriorities&) = delete;
    JournalPriorities& operator=(const JournalPriorities&) = delete;

private:
    std::ostream& m_out;
    std::streambuf* m_former = nullptr;
    std::unique_ptr<JournalLines> m_lines;
};

} // namespace tq3
