// The engine loader's reading of a file in its dialect, rebuilt from its
// rules so the importer's output can be checked without the engine: the
// nesting check of every line and the cutting into pattern and template
// entries.
#pragma once

#include <string>
#include <vector>

namespace importer_test {

struct LoaderResult {
    bool nestingError = false;
    int errorState = 0;
    std::size_t errorLine = 0;
    bool countMismatch = false;
    std::vector<std::string> patterns;  // as written to the unsorted work file
    std::vector<std::string> templates; // as written to the template work file
};

class LoaderRules {
public:
    static LoaderResult load(const std::string& text) {
        LoaderRules l(text);
        l.run();
        return l.result_;
    }

private:
    explicit LoaderRules(const std::string& text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size() - 1;
            lines_.push_back(text.substr(pos, nl + 1 - pos));
            pos = nl + 1;
        }
    }

    bool has(const std::string& s, const char* t) { return s.find(t) != std::string::npos; }

    bool checkTags(const std::string& line) {
        int& s = state_;
        auto bits = [&](int b) { return (s & b) == b; };
        if (has(line, "<zorva>")) { if (s != 0) return false; s += 1; }
        if (has(line, "<topic")) { if (s != 1) return false; s += 2; }
        if (has(line, "<category>")) { if (s != 1 && s != 3) return false; s += 4; }
        if (has(line, "<pattern>")) { if (!bits(5)) return false; s += 8; }
        if (has(line, "</pattern>")) {
            if (!bits(13) || thatClosed_ || templateClosed_) return false;
            s -= 8; patternClosed_ = true;
        }
        if (has(line, "<that>")) {
            if (!bits(5) || !patternClosed_ || templateClosed_) return false;
            s += 16;
        }
        if (has(line, "</that>")) {
            if (!bits(21) || !patternClosed_ || templateClosed_) return false;
            s -= 16; thatClosed_ = true;
        }
        if (has(line, "<template>")) { if (!bits(5) || !patternClosed_) return false; s += 32; }
        if (has(line, "</template>")) {
            if (!bits(37) || !patternClosed_) return false;
            s -= 32; templateClosed_ = true;
        }
        if (has(line, "</category>")) {
            if (!bits(5) || !patternClosed_ || !templateClosed_) return false;
            s -= 4; patternClosed_ = thatClosed_ = templateClosed_ = false;
        }
        if (has(line, "</topic>")) { if (s != 3) return false; s -= 2; }
        if (has(line, "</zorva>")) s -= 1;
        return true;
    }

    static void removeFirst(std::string& s, const std::string& t) {
        if (auto p = s.find(t); p != std::string::npos) s.erase(p, t.size());
    }

    // Only the parts of the tag conversion that change the entries' layout.
    static void convert(std::string& s) {
        for (const char* t : {"<zorva>", "<category>", "</category>", "</zorva>"}) removeFirst(s, t);
        if (auto p = s.find("<topic"); p != std::string::npos) {
            auto e = s.find('>', p);
            if (e != std::string::npos) s.erase(p, e + 1 - p);
        }
        removeFirst(s, "</topic>");
        std::erase(s, '\n');
        std::erase(s, '\r');
    }

    // Reads the next physical line; false at the end or on a refused line.
    bool readLine(std::string& line) {
        if (next_ >= lines_.size() || result_.nestingError) return false;
        line = lines_[next_++];
        if (!checkTags(line)) {
            result_.nestingError = true;
            result_.errorState = state_;
            result_.errorLine = next_;
        }
        return !result_.nestingError;
    }

    // Cuts entries off the current text; false once the load must stop.
    bool cut(std::string& cur, std::string& nextLine, bool& haveNext, std::string& rest) {
        convert(cur);
        const char* end = nullptr;
        if ((has(cur, "<pattern>") && has(cur, "<that>")) || (haveNext && has(nextLine, "<that>")))
            end = "</that>";
        else if (has(cur, "<pattern>"))
            end = "</pattern>";
        auto join = [&](const char* tag) {
            while (!has(cur, tag) && haveNext) {
                cur += nextLine;
                convert(cur);
                haveNext = readLine(nextLine);
                if (result_.nestingError) return false;
            }
            return true;
        };
        if (end) {
            if (!join(end)) return false;
            std::size_t p = cur.find(end);
            if (p == std::string::npos) return true; // open at the end of the file
            p += std::string(end).size();
            rest = cur.substr(p);
            cur.erase(p);
            removeFirst(cur, "<pattern>");
            removeFirst(cur, "</pattern>");
            result_.patterns.push_back(cur);
        }
        if (has(cur, "<template>")) {
            if (!join("</template>")) return false;
            if (result_.templates.size() + 1 != result_.patterns.size()) {
                result_.countMismatch = true;
                return false;
            }
            std::size_t p = cur.find("</template>");
            if (p != std::string::npos) cur.erase(p + 11);
            removeFirst(cur, "<template>");
            result_.templates.push_back(cur);
            rest.clear();
        }
        return true;
    }

    void run() {
        std::string cur, nextLine, rest;
        if (!readLine(cur)) return;
        bool haveNext;
        while ((haveNext = readLine(nextLine))) {
            if (!cut(cur, nextLine, haveNext, rest)) return;
            cur = rest + (haveNext ? nextLine : "");
            rest.clear();
        }
        if (result_.nestingError) return;
        haveNext = false;
        cut(cur, nextLine, haveNext, rest);
    }

    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    int state_ = 0;
    bool patternClosed_ = false, thatClosed_ = false, templateClosed_ = false;
    LoaderResult result_;
};

} // namespace importer_test
