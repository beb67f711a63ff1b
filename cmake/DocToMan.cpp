// doc_to_man: turns docs pages (Markdown) into a help2man include file, so
// that each executable's manual page holds its docs page beside what
// --help prints.
//
//   doc_to_man OUT.h2m PAGE.md [PAGE.md...]
//
// The page's title is dropped (help2man writes NAME), a code block right
// under the first page's title becomes SYNOPSIS, the text before its first
// heading DESCRIPTION, and every "##" heading a section of its own. Only
// what the pages use is understood: headings, paragraphs, fenced code,
// bullet lists, tables, `code` and [links](target). HTML lines (the README's
// pictures) are left out.
//
// The text stays UTF-8 as it is (help2man must be run in a UTF-8 locale to
// keep it so). The pages name the executables as built (build/bin/launcher);
// a manual page names them as installed, on the PATH (launcher).

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Roff text: backslashes and hyphens escaped (Line makes a leading dot literal).
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// Inline Markdown: `code` in bold, [text](target) as its text, **x** bold.
std::string Inline(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '`') {
            size_t end = text.find('`', i + 1);
            if (end != std::string::npos) {
                out += "\\fB" + Escape(text.substr(i + 1, end - i - 1)) + "\\fR";
                i = end;
                continue;
            }
        }
        if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("**", i + 2);
            if (end != std::string::npos) {
                out += "\\fB" + Inline(text.substr(i + 2, end - i - 2)) + "\\fR";
                i = end + 1;
                continue;
            }
        }
        if (c == '[') {
            size_t close = text.find("](", i);
            size_t end = close == std::string::npos ? close : text.find(')', close);
            if (end != std::string::npos && text.find('\n', i) > end) {
                out += Inline(text.substr(i + 1, close - i - 1));
                i = end;
                continue;
            }
        }
        out += Escape(std::string(1, c));
    }
    return out;
}

// The executables as installed: the build folders' paths dropped.
std::string Installed(std::string line) {
    for (const char* built : {"build-release/bin/", "build/bin/"})
        for (size_t at = line.find(built); at != std::string::npos; at = line.find(built, at)) {
            // Only a path's start: not the end of some other path.
            if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '`' && line[at - 1] != '(') {
                at += 1;
                continue;
            }
            line.erase(at, std::string(built).size());
        }
    return line;
}

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// A line starting with a dot or a quote would be a roff request.
std::string Line(const std::string& text) {
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) return "\\&" + text;
    return text;
}

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string inner = Trim(row);
    if (!inner.empty() && inner.front() == '|') inner.erase(0, 1);
    if (!inner.empty() && inner.back() == '|') inner.pop_back();
    std::string cell;
    bool inCode = false;
    for (char c : inner) {
        if (c == '`') inCode = !inCode;
        if (c == '|' && !inCode) {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(Trim(cell));
    return cells;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void Convert(std::istream& in, std::ostream& out, bool firstPage) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Installed(line));
    bool sectionOpen = false;
    // Nothing but the title yet: a code block here is the synopsis.
    bool atTop = firstPage;
    auto openSection = [&](const std::string& name) {
        out << "[" << name << "]\n";
        sectionOpen = true;
    };
    std::string paragraph;
    auto flush = [&] {
        if (Trim(paragraph).empty()) return;
        if (!sectionOpen) openSection("DESCRIPTION");
        out << ".PP\n" << Line(Inline(Trim(paragraph))) << "\n";
        paragraph.clear();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string text = Trim(line);
        if (!text.empty() && line.rfind("# ", 0) != 0 && text.rfind("```", 0) != 0) atTop = false;
        if (line.rfind("# ", 0) == 0) {
            flush();
            // The page's title: help2man writes the name. A later page's
            // title becomes a section.
            if (!firstPage) openSection(Upper(text.substr(2)));
            continue;
        }
        if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
            flush();
            std::string heading = text.substr(text.find(' ') + 1);
            if (line.rfind("### ", 0) == 0 && sectionOpen)
                out << ".SS \"" << Inline(heading) << "\"\n";
            else
                openSection(Upper(heading));
            continue;
        }
        if (text.rfind("```", 0) == 0 && atTop) {
            atTop = false;
            openSection("SYNOPSIS");
            out << ".nf\n";
            for (++i; i < lines.size() && Trim(lines[i]).rfind("```", 0) != 0; ++i)
                out << Line(Escape(lines[i])) << "\n";
            out << ".fi\n";
            sectionOpen = false;  // the text that follows is the description
            continue;
        }
        if (text.rfind("```", 0) == 0) {
            flush();
            if (!sectionOpen) openSection("DESCRIPTION");
            out << ".PP\n.RS 4\n.nf\n";
            for (++i; i < lines.size() && Trim(lines[i]).rfind("```", 0) != 0; ++i)
                out << Line(Escape(lines[i])) << "\n";
            out << ".fi\n.RE\n";
            continue;
        }
        if (text.rfind("<", 0) == 0) {
            flush();
            continue;
        }
        if (text.rfind("|", 0) == 0) {
            flush();
            if (!sectionOpen) openSection("DESCRIPTION");
            // The header row names the columns; the rows follow the rule.
            std::vector<std::string> header = Cells(text);
            size_t row = i + 1;
            if (row < lines.size() && Trim(lines[row]).rfind("|-", 0) == 0) ++row;
            for (; row < lines.size() && Trim(lines[row]).rfind("|", 0) == 0; ++row) {
                std::vector<std::string> cells = Cells(lines[row]);
                out << ".TP\n" << Line(Inline(cells.empty() ? "" : cells[0]));
                // Middle columns (type, default) go beside the first.
                std::vector<std::string> middle;
                for (size_t c = 1; c + 1 < cells.size(); ++c)
                    middle.push_back((c < header.size() ? header[c] + ": " : "") + cells[c]);
                if (!middle.empty()) {
                    out << " (";
                    for (size_t c = 0; c < middle.size(); ++c) out << (c ? "; " : "") << Inline(middle[c]);
                    out << ")";
                }
                out << "\n" << Line(Inline(cells.size() > 1 ? cells.back() : "")) << "\n";
            }
            i = row - 1;
            continue;
        }
        if (text.rfind("- ", 0) == 0 || (text.size() > 2 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                                         text.find(". ") != std::string::npos && text.find(". ") < 4)) {
            flush();
            if (!sectionOpen) openSection("DESCRIPTION");
            size_t indent = line.find_first_not_of(' ');
            bool bullet = text[0] == '-';
            std::string item = bullet ? text.substr(2) : text.substr(text.find(". ") + 2);
            std::string mark = bullet ? "\\(bu" : text.substr(0, text.find(". ") + 1);
            // Continuation lines are indented deeper than the mark.
            for (; i + 1 < lines.size(); ++i) {
                const std::string& next = lines[i + 1];
                std::string nextText = Trim(next);
                if (nextText.empty() || nextText.rfind("```", 0) == 0) break;
                size_t nextIndent = next.find_first_not_of(' ');
                if (nextIndent <= indent) break;
                if (nextText.rfind("- ", 0) == 0) break;
                item += " " + nextText;
            }
            out << (indent > 0 ? ".RS 4\n" : "") << ".IP " << mark << " 4\n"
                << Line(Inline(item)) << "\n"
                << (indent > 0 ? ".RE\n" : "");
            continue;
        }
        if (text.empty()) {
            flush();
            continue;
        }
        paragraph += " " + text;
    }
    flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: doc_to_man OUT.h2m PAGE.md [PAGE.md...]\n";
        return 2;
    }
    std::ostringstream text;
    for (int page = 2; page < argc; ++page) {
        std::ifstream in(argv[page]);
        if (!in) {
            std::cerr << "doc_to_man: cannot read " << argv[page] << "\n";
            return 1;
        }
        Convert(in, text, page == 2);
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) {
        std::cerr << "doc_to_man: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
