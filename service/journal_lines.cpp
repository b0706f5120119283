/*
 * Gives each line written to a stream its syslog priority prefix when that stream goes to the
 * journal. JournalPriorities compares JOURNAL_STREAM with the descriptor's device and inode. On a
 * match it puts a JournalLines in place of the stream's buffer, and the JournalLines forwards to
 * the former buffer. atPriority reaches that JournalLines through rdbuf to set the next line's
 * priority. JournalLines gathers characters until a newline, then writes the prefixed line with
 * one sputn.
 */
#include "service/journal_lines.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace tq3 {

bool namesJournalStream(int fd, const char* journalStream) {
    if (!journalStream) return false;
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    int used = 0;
    // %n records how many characters the two numbers used, so text such as "12:34x" is refused
    // because it does not end there.
    if (std::sscanf(journalStream, "%ju:%ju%n", &device, &inode, &used) != 2 ||
        journalStream[used] != '\0')
        return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

JournalLines::~JournalLines() {
    if (!m_line.empty()) endLine();
    m_target->pubsync();
}

void JournalLines::put(char c) {
    if (m_line.empty()) {
        // The prefix is fixed when a line's first character arrives, so a priority set in mid-line
        // applies to the following line; warning gives "<4>", and the next line falls back to
        // info.
        m_line.assign({'<', static_cast<char>('0' + static_cast<int>(m_next)), '>'});
        m_next = LinePriority::info;
    }
    m_line += c;
    if (c == '\n') endLine();
}

void JournalLines::endLine() {
    // Only the destructor ends a line that has no newline; one is added so the journal still
    // receives a whole line.
    if (m_line.back() != '\n') m_line += '\n';
    m_target->sputn(m_line.data(), static_cast<std::streamsize>(m_line.size()));
    m_line.clear();
}

JournalLines::int_type JournalLines::overflow(int_type c) {
    // EOF writes nothing, and not_eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    put(traits_type::to_char_type(c));
    return c;
}

std::streamsize JournalLines::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i)
        put(text[i]);
    return count;
}

int JournalLines::sync() {
    return m_target->pubsync();
}

std::ostream& atPriority(std::ostream& out, LinePriority priority) {
    if (auto* lines = dynamic_cast<JournalLines*>(out.rdbuf())) lines->setNextPriority(priority);
    return out;
}

JournalPriorities::JournalPriorities(std::ostream& out, int fd) : m_out(out) {
    if (!namesJournalStream(fd, std::getenv("JOURNAL_STREAM"))) return;
    m_former = out.rdbuf();
    m_lines = std::make_unique<JournalLines>(m_former);
    out.rdbuf(m_lines.get());
}

JournalPriorities::~JournalPriorities() {
    if (!m_lines) return;
    // The former buffer is restored before m_lines is destroyed, so the stream never points at a
    // freed buffer; ~JournalLines then writes out any unfinished line.
    m_out.rdbuf(m_former);
}

} // namespace tq3
