#!/usr/bin/env python3
"""Talks to the default personality through velwin-chat, as a new user would.

Usage: chat_personality.py VELWIN_CHAT PERSONALITY_DIR

Runs on fresh copies of the personality, without work files or logs, so
every run also builds the work files from the AIML files. Each conversation is a list of (line, pattern) pairs; the reply to
every line must match its pattern (a regular expression, case-insensitive).
Where a reply is chosen at random, the pattern accepts every choice.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CONVERSATIONS = {
    'two sentences are answered in one reply': [
        ('Hello! How are you?', r'^(hi|hello|hey)\b.*\?.* and you\?$'),
        ('fine', r'(glad to hear it|good to hear|great)\S* what are you up to\?$'),
        ('not much', r'^same here'),
    ],
    'the user is remembered': [
        ('My name is Kim', r'\bKim\b'),
        ('What is my name?', r'^I know you as Kim\.$'),
        ("I'm 15", r'\b15\b'),
        ('how old am I', r'your age is 15\.$'),
        ('I live in Oslo', r'\boslo\b'),
        ('where do I live?', r'you are in oslo\.$'),
        ('what do you know about me', r'^You are Kim, your age is 15, you are in oslo'),
    ],
    'yes and no follow what was asked': [
        ('what games do you play', r'do you play starcraft\?$'),
        ('yeah', r'which race do you play, terran, zerg or protoss\?$'),
        ('zerg', r'^zerg, huh'),
        ('what race do I play', r'^your race is zerg\.$'),
        ('are you a bot?', r'are you a bot too\?$'),
        ('nope', r"^that is what a bot would say\.$"),
        ('yes', r'^(yes\? good|great|glad we agree|ok then)\.$'),
    ],
    'an open question takes any answer': [
        ('playing', r'what game\?$'),
        ('diablo 2', r'^have fun with diablo 2!$'),
        ('what is my favorite game', r'your favorite game is diablo 2\.$'),
    ],
    'a joke has a punch line': [
        ('tell me a joke', r'\? any guess\?$'),
        ('no idea', r'\. want another one\?$'),
        ('no', r'^tough crowd'),
    ],
    'reductions strip what does not matter': [
        ('ok thanks zorva', r'^(you are welcome|no problem|any time|glad to help)'),
        ("what's ur name?", r'\bzorva\b'),
        ('well, who made you', r'by kestrel\b'),
    ],
    'anything else still gets an answer': [
        ('qwerty asdf', r'\w'),
        ('12 monkeys', r'\w'),
    ],
}


# What the engine writes into a personality while it runs.
RUN_FILES = shutil.ignore_patterns('patterns.txt', 'templates.txt', 'unsorted.txt',
                                   'errors.txt', 'gossip.txt', '*.log', 'sessions')


def fresh_copy(source, folder):
    shutil.copytree(source, folder, ignore=RUN_FILES)


def run(chat, folder, lines, *options):
    proc = subprocess.run([chat, '--dir', folder, *options], input='\n'.join(lines) + '\n',
                          capture_output=True, text=True, timeout=60)
    replies = [r[:-2] if r.endswith('\\n') else r for r in proc.stdout.split('\n')[:-1]]
    return proc.returncode, [r.strip() for r in replies], proc.stderr


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    chat, source = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for title, turns in CONVERSATIONS.items():
            # A fresh copy each time: variables and the previous reply
            # must not leak from one conversation into the next.
            folder = os.path.join(tmp, re.sub(r'\W+', '_', title))
            fresh_copy(source, folder)
            status, replies, err = run(chat, folder, [t[0] for t in turns])
            log = open(os.path.join(folder, 'errors.txt'), encoding='latin-1').read()
            if 'not found' in log or 'Error' in log.replace('Error log opened', ''):
                failures.append('%s: the build reported a problem\n%s' % (title, log))
            if status != 0 or len(replies) != len(turns):
                failures.append('%s: velwin-chat exit %d, %d replies\n%s'
                                % (title, status, len(replies), err))
                continue
            for (line, want), got in zip(turns, replies):
                if not re.search(want, got, re.IGNORECASE):
                    failures.append('%s:\n  said    %r\n  got     %r\n  wanted  /%s/'
                                    % (title, line, got, want))
        # Chatters in one channel are kept apart, and remembered next time.
        folder = os.path.join(tmp, 'chatters')
        fresh_copy(source, folder)
        turns = [('Kim: My name is Kim', r'\bKim\b'),
                 ('Lee: my name is Lee', r'\bLee\b'),
                 ('Kim: what games do you play', r'do you play starcraft\?$'),
                 ('Lee: what is my name?', r'^I know you as Lee\.$'),
                 ('Kim: yeah', r'which race do you play'),
                 ('Lee: yeah', r'^(yes\? good|great|glad we agree|ok then)\.$')]
        later = [('KIM: what is my name?', r'^I know you as Kim\.$'),
                 ('Lee: who am i', r'^I know you as Lee\.$')]
        for lines in (turns, later):
            status, replies, err = run(chat, folder, [t[0] for t in lines], '--speakers')
            if status != 0 or len(replies) != len(lines):
                failures.append('chatters: velwin-chat exit %d\n%s' % (status, err))
                continue
            for (line, want), got in zip(lines, replies):
                if not re.search(want, got, re.IGNORECASE):
                    failures.append('chatters:\n  said    %r\n  got     %r\n  wanted  /%s/'
                                    % (line, got, want))
        # Gossip is written down for later.
        folder = os.path.join(tmp, 'gossip')
        fresh_copy(source, folder)
        run(chat, folder, ['My name is Kim', 'guess what, I won the ladder'])
        gossip = os.path.join(folder, 'log', 'gossip.txt')
        text = open(gossip).read() if os.path.exists(gossip) else ''
        if 'kim says they won the ladder' not in text:
            failures.append('gossip file holds %r' % text)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
