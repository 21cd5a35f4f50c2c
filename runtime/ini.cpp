/*
 * Parses a text file of sections with name and value pairs into a tree of linked lists, and looks
 * up, changes, removes and writes back its contents. Reading passes the text through CleanLine and
 * hands complete pairs to cnf_add_option, so the same length limits and replacement rule apply to
 * pairs from a file and from callers. Names are compared with case, and new nodes go to the tail,
 * so a written file keeps the order of adding. The tree owns its nodes: a pointer from a lookup
 * ends with the removal of its node or with cnf_free.
 */
#include "runtime/ini.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/trace.h"

namespace {

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// An empty text fails as well as a null or overlong one, so sections, names and values in the tree
// have at least one character.
bool FitsText(const char* text, int maxLen) {
    return text && text[0] != '\0' && std::strlen(text) <= static_cast<size_t>(maxLen);
}

IniSection* FindSection(const IniTree* tree, const char* name) {
    for (IniSection* s = tree->sections; s; s = s->next)
        if (std::strcmp(s->name, name) == 0) return s;
    return nullptr;
}

IniOption* FindOption(const IniSection* section, const char* name) {
    for (IniOption* o = section->options; o; o = o->next)
        if (std::strcmp(o->name, name) == 0) return o;
    return nullptr;
}

void FreeOptions(IniOption* o) {
    while (o) {
        IniOption* next = o->next;
        std::free(o);
        o = next;
    }
}

// Brings one read piece into its parsed form, in place (see cnf_read_config).
void CleanLine(char* line, char comment, char separator) {
    // The cut is made at the first comment character wherever it stands, so a value cannot contain
    // one when read from a file.
    if (comment != '\0') {
        if (char* c = std::strchr(line, comment)) *c = '\0';
    }
    // Drop the control characters TAB to CR, keeping the rest in order.
    size_t n = 0;
    // These characters are deleted, not turned into spaces: a TAB between two letters joins them.
    // Bytes from 128 up are kept whether char is signed or not, since they compare as below 9 or
    // above 13.
    for (size_t i = 0; line[i] != '\0'; ++i)
        if (line[i] < 9 || line[i] > 13) line[n++] = line[i];
    line[n] = '\0';
    // White space at both ends.
    while (n > 0 && IsSpace(line[n - 1])) line[--n] = '\0';
    size_t start = 0;
    while (start < n && IsSpace(line[start])) ++start;
    // The length n - start + 1 takes the terminator along; source and destination overlap, hence
    // memmove.
    std::memmove(line, line + start, n - start + 1);
    n -= start;
    // White space around the first separator.
    if (separator == '\0') return;
    char* sep = std::strchr(line, separator);
    if (!sep) return;
    size_t s = static_cast<size_t>(sep - line);
    size_t after = s + 1;
    while (after < n && IsSpace(line[after])) ++after;
    size_t before = s;
    while (before > 0 && IsSpace(line[before - 1])) --before;
    // With '=' as separator, "rate = 10" has it at index 5; before becomes 4 and after 7, so '='
    // goes to index 4 and "10" with its terminator to index 5, giving "rate=10". Later separators
    // stay part of the value.
    line[before] = separator;
    std::memmove(line + before + 1, line + after, n - after + 1);
}

}  // namespace

IniTree* cnf_read_config(const char* path, char comment, char separator) {
    // Zeroed memory gives an empty section list, so cnf_free can take the tree at any point of the
    // reading.
    IniTree* tree = static_cast<IniTree*>(std::calloc(1, sizeof(IniTree)));
    if (!tree) return nullptr;
    tree->comment = comment;
    tree->separator = separator;
    // No path is not an error: the caller gets an empty tree to fill with cnf_add_option. A path
    // that cannot be opened gives null instead.
    if (!path || path[0] == '\0') return tree;

    FILE* f = std::fopen(path, "r");
    if (!f) {
        cnf_free(tree);
        return nullptr;
    }
    char line[kIniReadPiece + 1];
    char section[kIniSectionNameMax + 1];
    // The section buffer holds nothing defined until the first header is read, so this flag must
    // be tested before its contents.
    bool haveSection = false;
    while (std::fgets(line, sizeof(line), f)) {
        if (line[0] == '\n' || line[0] == '\r') continue;
        CleanLine(line, comment, separator);
        size_t n = std::strlen(line);
        if (n == 0) continue;
        if (line[0] == '[' && line[n - 1] == ']' && n >= 2) {
            std::memcpy(section, line + 1, n - 2);
            section[n - 2] = '\0';
            haveSection = true;
            continue;
        }
        // Searching for '\0' would find the end of the text and pass for a separator, so a tree
        // without one skips the search and takes no options from the file.
        char* sep = separator != '\0' ? std::strchr(line, separator) : nullptr;
        // Pairs ahead of the first header are ignored, and so are those after an empty header
        // "[]", until the next named one.
        if (!sep || !haveSection || section[0] == '\0') continue;
        *sep = '\0';
        // Empty names and values are refused by cnf_add_option and so ignored here.
        if (line[0] != '\0' && sep[1] != '\0' && !cnf_add_option(tree, section, line, sep + 1)) {
            // Only memory can fail here (every text is shorter than its field).
            std::fclose(f);
            cnf_free(tree);
            return nullptr;
        }
    }
    std::fclose(f);
    return tree;
}

int cnf_add_option(IniTree* tree, const char* section, const char* name, const char* value) {
    // The length checks must come before the copies below, because strcpy does not check the size
    // of its destination.
    if (!tree || !FitsText(section, kIniSectionNameMax) || !FitsText(name, kIniOptionNameMax) ||
        !FitsText(value, kIniOptionValueMax))
        return 0;
    IniSection* s = FindSection(tree, section);
    if (!s) {
        s = static_cast<IniSection*>(std::calloc(1, sizeof(IniSection)));
        if (!s) return 0;
        std::strcpy(s->name, section);
        IniSection** tail = &tree->sections;
        while (*tail) tail = &(*tail)->next;
        *tail = s;
    }
    // An existing name keeps its node and place and only gets the new value, so when a file
    // repeats a name in a section, the last value wins.
    IniOption* o = FindOption(s, name);
    if (!o) {
        o = static_cast<IniOption*>(std::calloc(1, sizeof(IniOption)));
        if (!o) return 0;
        std::strcpy(o->name, name);
        IniOption** tail = &s->options;
        while (*tail) tail = &(*tail)->next;
        *tail = o;
    }
    std::strcpy(o->value, value);
    return 1;
}

int cnf_get_value(IniTree* tree, const char* section, const char* name) {
    IniOption* o = cnf_has_option(tree, section, name);
    if (!o) return 0;
    // The tree has a single result buffer: the next successful call overwrites it, and a failed
    // one leaves the earlier value there, so check the return value before reading it.
    std::strcpy(tree->value, o->value);  // a value is shorter than the buffer
    return 1;
}

IniSection* cnf_has_section(const IniTree* tree, const char* section) {
    if (!tree || !section) return nullptr;
    return FindSection(tree, section);
}

IniOption* cnf_has_option(const IniTree* tree, const char* section, const char* name) {
    IniSection* s = cnf_has_section(tree, section);
    if (!s || !name) return nullptr;
    return FindOption(s, name);
}

// A section that loses its last option stays in the tree and is still written out as a bare
// header.
int cnf_remove_option(IniTree* tree, const char* section, const char* name) {
    IniSection* s = cnf_has_section(tree, section);
    if (!s || !name) return 0;
    // Walking the links instead of the nodes lets the first option be removed in the same way as a
    // later one.
    for (IniOption** link = &s->options; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, name) == 0) {
            IniOption* gone = *link;
            *link = gone->next;
            std::free(gone);
            return 1;
        }
    }
    return 0;
}

int cnf_remove_section(IniTree* tree, const char* section) {
    if (!tree || !section || section[0] == '\0') return 0;
    for (IniSection** link = &tree->sections; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, section) == 0) {
            IniSection* gone = *link;
            *link = gone->next;
            // The options are reachable only through their section, so they have to be freed
            // before it.
            FreeOptions(gone->options);
            std::free(gone);
            return 1;
        }
    }
    return 0;
}

// An existing file is emptied on opening, so a failure later on does not leave its old contents.
// The spaces written around the separator are taken out again by CleanLine on reading.
int cnf_write_file(const IniTree* tree, const char* path, const char* header) {
    if (!tree || !path) return 0;
    FILE* f = std::fopen(path, "w");
    if (!f) return 0;
    // Without a comment character a header line could not be read back as a comment.
    if (header && header[0] != '\0' && tree->comment != '\0')
        std::fprintf(f, "%c %s\n\n", tree->comment, header);
    for (const IniSection* s = tree->sections; s; s = s->next) {
        std::fprintf(f, "[%s]\n", s->name);
        for (const IniOption* o = s->options; o; o = o->next)
            std::fprintf(f, "%s %c %s\n", o->name, tree->separator, o->value);
    }
    // The error flag has to be read while the stream is still open. The close is checked too,
    // because buffered text may only reach the disk then, and a full disk can show up that late.
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0) failed = true;
    return failed ? 0 : 1;
}

void print_config(const IniTree* tree) {
    if (!tree) return;
    for (const IniSection* s = tree->sections; s; s = s->next) {
        trace(1, "[%s]\n", s->name);
        for (const IniOption* o = s->options; o; o = o->next)
            trace(1, "  %s %c %s\n", o->name, tree->separator, o->value);
    }
}

void cnf_free(IniTree* tree) {
    if (!tree) return;
    IniSection* s = tree->sections;
    while (s) {
        // The link is read before the node that holds it is freed.
        IniSection* next = s->next;
        FreeOptions(s->options);
        std::free(s);
        s = next;
    }
    std::free(tree);
}
