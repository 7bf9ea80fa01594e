#ifndef TESTS_SCENARIOS_COMMANDLINE_H
#define TESTS_SCENARIOS_COMMANDLINE_H

// How a scenario image learns which scenario to run: from the boot command line, after
// "scenario=" (QEMU: -append "scenario=int 13"). Words are separated by blanks.

// Whether word (ended by a blank or the end of the text) is text.
inline bool sameWord(const char* word, const char* text)
{
    while (*text != '\0' && *word == *text) {
        ++word;
        ++text;
    }
    return *text == '\0' && (*word == ' ' || *word == '\0');
}

// The word after the one text starts with, or the empty text.
inline const char* nextWord(const char* text)
{
    while (*text != ' ' && *text != '\0') {
        ++text;
    }
    while (*text == ' ') {
        ++text;
    }
    return text;
}

// The text after the last "scenario=" that begins a word, or the empty text. QEMU's -kernel
// puts the image's path first, unquoted, and a path may hold spaces (or this very word): the
// appended scenario is always last.
inline const char* scenarioText(const char* line)
{
    static const char key[] = "scenario=";
    const char* found = "";
    for (const char* at = line; *at != '\0'; ++at) {
        if (at != line && at[-1] != ' ') {
            continue;
        }
        unsigned int matched = 0;
        while (key[matched] != '\0' && at[matched] == key[matched]) {
            ++matched;
        }
        if (key[matched] == '\0') {
            found = at + matched;
        }
    }
    return found;
}

#endif
