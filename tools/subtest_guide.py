#!/usr/bin/env python3
"""The subtest guide: what each of plottest's subtests 1 to E checks, what the operator does,
what a pass and a fail look like and how long it takes, and an English reading of every
message plottest prints and of the line status bits. One source, written into README.md,
both manual pages (app/ados.h2m, app/pa1175sim.h2m) and the bench's page (view/page/bench.js).
The messages are read from plottest/texts.h, so the guide quotes them byte for byte.

    tools/subtest_guide.py          write them
    tools/subtest_guide.py --check  exit 1 when a file is not as this script writes it
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# key, title message, what it checks, what the operator does and when, a pass, a fail, time
# (on the built-in simulator at 2400 baud, in real time).
SUBTESTS = [
    ("1", "title1", "the plotter answers ready after it was switched to manual and back to "
     "computer", "at the prompt, switch the plotter to manual (РУЧН), then to computer (КОМП) "
     "(Ctrl-T m, Ctrl-T c, or the page's switch), then press Enter",
     "the title, the prompt, the tally with ОШИБОК=000",
     "a mismatch with ЭТАЛОН=TTTT (1 error); the no-answer message when the plotter was left "
     "in manual", "0.1 s after Enter"),
    ("2", "title2", "the plotter rejects a block whose checksum trailer is wrong (it sends SP1 "
     "with a wrong tens digit)", "answer N to the standard mode and Y to the checksum question; "
     "nothing after that", "the title alone",
     "ПОДТЕСТ ЗАПРЕЩЕН... without the checksum mode (1 error); a mismatch with ЭТАЛОН=RRRR and "
     "НЕТ КОТРОЛЯ ПО КОНТРОЛЬНОЙ СУММЕ when the plotter took it (2)", "0.3 s"),
    ("3", "title3", "the line keeps working block after block, and a plotter that goes off line "
     "is noticed", "switch manual, then computer, and press Enter; watch ВЫПОЛНЯЕТСЯ "
     "ТЕСТИРОВАНИЕ ЛИНИИ scroll (one line a block); end it with K, or by switching the plotter "
     "to manual: the block sent then is lost, plottest waits its whole reply time (about 77 s "
     "at 2400 baud; ados says so), prints СДЕЛАЙТЕ УСТРОЙСТВО ГОТОВЫМ К РАБОТЕ and counts 1 error",
     "K ends it with no error counted; ended by going off line it always counts ОШИБОК=001, "
     "the silence it was asked to notice", "input or output errors while it runs, counted "
     "each time", "until it is stopped, then about 77 s when the plotter went off line"),
    ("4", "title4", "the plotter refuses a command that does not exist (KT)", "nothing",
     "the title alone", "a mismatch with ЭТАЛОН=AAAA and НЕТ КОНТРОЛЯ СИНТАКСИСА КОМАНД (2)",
     "0.25 s"),
    ("5", "title5", "the -X limit sensor trips: a move past the sheet's left edge is refused",
     "at УСТАНОВИТЕ ПОНИЖЕННУЮ СКОРОСТЬ set the plotter's low speed (Ctrl-T l), then Enter",
     "the title and the prompt", "a mismatch with ЭТАЛОН=AAAA, ПОЛУЧЕНО=TTTT and НЕТ "
     "СРАБАТЫВАНИЯ ДАТЧИКА - Х (2)", "2 s"),
    ("6", "title6", "the +X limit sensor trips (the right edge)", "as subtest 5",
     "the title and the prompt", "as subtest 5, with its own sensor's message", "2 s"),
    ("7", "title7", "the -Y limit sensor trips (the bottom edge)", "as subtest 5",
     "the title and the prompt", "as subtest 5, with its own sensor's message", "2 s"),
    ("8", "title8", "the +Y limit sensor trips (the top edge)", "as subtest 5",
     "the title and the prompt", "as subtest 5, with its own sensor's message", "2 s"),
    ("9", "title9", "the plotter draws a frame round the sheet (8398 by 5800 units)", "nothing; "
     "judge the paper", "the title, ОШИБОК=000, a closed frame", "a failed ready check "
     "(a mismatch); the no-answer message", "2 s"),
    ("A", "titleA", "repeatability: squares drawn out and back by 65 blocks, part of each line "
     "drawn twice", "nothing; on the paper the lines drawn twice must lie on each other",
     "the title, ОШИБОК=000, single lines", "as subtest 9; doubled or shifted lines on the "
     "paper", "20 s"),
    ("B", "titleB", "a matrix of lines (7 blocks)", "nothing; judge the paper",
     "the title, ОШИБОК=000", "as subtest 9", "7 s"),
    ("C", "titleC", "circular interpolation: circles and arcs (2 blocks)", "nothing; the "
     "circles must close", "the title, ОШИБОК=000", "as subtest 9", "9 s"),
    ("D", "titleD", "text: three lines and thirteen single characters (6 blocks)", "nothing; "
     "read the characters", "the title, ОШИБОК=000", "as subtest 9", "8 s"),
    ("E", "titleE", "the full check: 9, A, B, C and D in a row (86 blocks)", "nothing; judge "
     "the paper at the end", "the titles, ОШИБОК=000", "as subtest 9; a silent plotter skips "
     "the members not yet run", "46 s"),
]

# Every message of plottest/texts.h, read in English.
MEANINGS = {
    "banner": "The banner: test PA1175, version 1.0; the dialog starts.",
    "standardModePrompt": "Run in the standard mode? Y or Enter: the parameters of the last "
                          "set-up that worked (at first those listed by ?); N asks each one.",
    "standardList1": "The standard mode's parameters: channel 01, 2400 baud, no parity, one "
                     "stop bit ...",
    "standardList2": "... 7-bit characters, no checksum, no stop on error, run once.",
    "channelPrompt": "Channel number, 0 to 9 (Enter: 1).",
    "speedMenu1": "Line speed in baud: one key, 0 (50) to 7 (9600); Enter keeps 5 (2400) ...",
    "speedMenu2": "... the rest of the speed menu; ? lists it again.",
    "parityMenu": "Parity: 0 none, 1 odd, 3 even.",
    "stopBitsMenu": "Stop bits: 1 or 2.",
    "lengthMenu": "Character length: 2 for 7 bits, 3 for 8 bits.",
    "checksumPrompt": "Add the checksum trailer to every block? (Subtest 2 needs Y.)",
    "stopOnErrorPrompt": "Pause at a given error count?",
    "errorLimitPrompt": "The error count to pause at, two hexadecimal digits.",
    "cyclicPrompt": "Run more than one cycle?",
    "repeatsPrompt": "How many cycles, two hexadecimal digits (00: 256).",
    "syntaxError": "Syntax error, type it again: the question does not take that key.",
    "tally": "Test PA1175 done: errors counted since the dialog, cycles run (three decimal "
             "digits each). ОШИБОК=000 is a pass.",
    "lineInitError": "Line error at the initialisation: the line status in hexadecimal, the "
                     "bit report follows; counted, and the dialog starts again.",
    "subtestPrompt": "Which subtest? ? lists them, Enter takes E, K leaves.",
    "subtestList1": "Test PA1175 holds: ? the subtests' names; 1 the manual and computer "
                    "states ...",
    "subtestList2": "... 2 a block with a wrong checksum; 3 the interruption (endless "
                    "exchange); 4 the command syntax ...",
    "subtestList3": "... 5 to 7 the limit sensors -X, +X (the list prints +У) and -Y ...",
    "subtestList4": "... 8 the sensor +Y; 9 the frame; A repeatability; B the matrix ...",
    "subtestList5": "... C circular interpolation; D text; E the full check; K back to ADOS.",
    "lowSpeed": "Set the plotter's low speed (its panel), then press Enter.",
    "lineHelp": "Help after a line fault: check that the device is ready, its connection to "
                "the channel, and that K_SRV7 (the serial driver) is loaded.",
    "modeHelp": "Help after no answer: switch the device to computer (\"КОМПЛЕКС\").",
    "replyHelp1": "Help after a wrong reply: data was damaged or lost; check the device's "
                  "connection to the channel ...",
    "replyHelp2": "... the cable, and that the interface unit's DIP switches match the line "
                  "parameters.",
    "rCodes1": "Panel codes after R: 01 line error, data lost; 02 framing; 03 parity ...",
    "rCodes2": "... 05 block checksum wrong; 06 start of block lost; 07 block incomplete.",
    "otherCodes1": "Panel codes otherwise: 0A no such operation; 0B wrong operands; 0C "
                   "command syntax ...",
    "otherCodes2": "... 0D wrong pen number; 0E ran onto a limit switch; 10 pen change failed.",
    "codesHeading": "The heading of the panel's detailed error codes.",
    "codes08And09": "08 block longer than allowed, its end code there; 09 the same without the "
                    "end code.",
    "outputError": "Output error: a character could not be sent; the line status, then the "
                   "bit report; counted.",
    "inputError": "Input error: a line error while the reply came; the line status, then the "
                  "bit report; counted.",
    "mismatch": "The reply differs: the expected one (ЭТАЛОН) and the one received "
                "(ПОЛУЧЕНО), four characters each: TTTT taken, RRRR damaged block, AAAA "
                "command refused, ? where nothing came; counted.",
    "noAnswer": "Make the device ready: no reply within plottest's wait (about 77 s at 2400 "
                "baud); counted, and the cycle ends.",
    "bitLines1": "The bit report, bits 7 to 5 (the table below) ...",
    "bitLines2": "... bits 4 to 2 ...",
    "bitLines3": "... bits 1 and 0.",
    "title1": "Subtest 1: the device in the manual and computer states.",
    "title2": "Subtest 2: a block with a wrong checksum.",
    "title3": "Subtest 3: the interruption (an endless exchange).",
    "title4": "Subtest 4: the command syntax.",
    "manualStatePrompt": "Switch the device to manual, then to computer; press Enter.",
    "subtest2Refused": "Subtest not allowed: the checksum mode is off (answer Y to the "
                       "checksum question); counted.",
    "noChecksumControl": "No checksum control: the plotter took a block whose checksum was "
                         "wrong.",
    "lineTesting": "The line is being tested: one line for each block exchanged.",
    "noSyntaxControl": "No command syntax control: the plotter did not refuse a command that "
                       "does not exist.",
    "title5": "Subtest 5: the -X limit sensor.",
    "sensorFailure5": "The -X sensor did not trip.",
    "title6": "Subtest 6: the +X limit sensor.",
    "sensorFailure6": "The +X sensor did not trip.",
    "title7": "Subtest 7: the -Y limit sensor.",
    "sensorFailure7": "The -Y sensor did not trip.",
    "title8": "Subtest 8: the +Y limit sensor.",
    "sensorFailure8": "The +Y sensor did not trip.",
    "title9": "Subtest 9: drawing the frame.",
    "titleA": "Subtest A: repeatability of the drawing.",
    "titleB": "Subtest B: drawing the matrix.",
    "titleC": "Subtest C: circular interpolation.",
    "titleD": "Subtest D: alphanumeric output (text).",
    "titleE": "Subtest E: the full check of the device.",
}

BITS = [
    ("7", "ТАЙМАУТ (ОБЩАЯ ОШИБКА)", "timeout: nothing came in time, or the line is not ready "
     "(no DSR: nothing connected, or switched off)"),
    ("6", "КОНЕЦ ПЕРЕДАЧИ", "transmitter empty: 1 on an idle line"),
    ("5", "ГОТОВ К ПЕРЕДАЧЕ", "transmitter ready: 1 on an idle line"),
    ("4", "АВАРИЯ КАНАЛА", "break: the line held at space (a cable off, a device switched off)"),
    ("3", "ОШИБКА ПО СТОПБИТУ", "framing error: the two ends differ in speed or frame"),
    ("2", "ОШИБКА ПО ПАРИТЕТУ", "parity error"),
    ("1", "ОШИБКА ПО ПЕРЕПОЛНЕНИЮ", "overrun: a character came before the last was read"),
    ("0", "ГОТОВ К ПРИЕМУ", "data ready: a character waits"),
]


def messages():
    """(name, its text's first line) of every message, in the order of texts.h."""
    src = (ROOT / "plottest/texts.h").read_text(encoding="utf-8")
    body = src[src.index("kTextSource ="):src.index("};", src.index("kTextSource ="))]
    out = []
    for name, chunk in re.findall(r"//\s*(\w+)\n((?:\s*u8\"(?:[^\"\\]|\\.)*\"\n?)+)", body):
        text = "".join(re.findall(r"u8\"((?:[^\"\\]|\\.)*)\"", chunk))
        text = text.replace("\\\"", "\"").replace("\\r", "\r").replace("\\n", "\n")
        out.append((name, first_line(text)))
    return out


def first_line(text):
    return next(l.strip() for l in re.split(r"[\r\n]+", text) if l.strip())


def title_of(name, msgs):
    return dict(msgs)[name]


def markdown(msgs):
    t = ["<!-- The subtest guide: written by tools/subtest_guide.py; edit it there. -->", "",
         "| subtest | what it checks | what the operator does | a pass | a fail | time |",
         "|---|---|---|---|---|---|"]
    for key, title, checks, does, good, bad, time in SUBTESTS:
        t.append("| %s `%s` | %s | %s | %s | %s | %s |"
                 % (key, title_of(title, msgs), checks, does, good, bad, time))
    t += ["", "Times are the built-in simulator's at 2400 baud, in real time. Every fail counts "
          "its errors in the tally and in `ados`'s verdict; the drawing subtests' replies other "
          "than TTTT are not plottest's errors, `ados` tells them at the end and the bench marks "
          "them on the sheet.", "", "What plottest says, in English:", "",
          "| message | meaning |", "|---|---|"]
    for name, line in msgs:
        t.append("| `%s` | %s |" % (line, MEANINGS[name]))
    t += ["", "The line status (`СОСТОЯНИЕ ЛИНИИ=XX`, two hexadecimal digits, and the bit "
          "report after it): 60 is an idle line; E0 (timeout with an idle transmitter) is a "
          "reply that never came.", "", "| bit | printed | meaning |", "|---|---|---|"]
    for bit, printed, meaning in BITS:
        t.append("| %s | `%s` | %s |" % (bit, printed, meaning))
    return "\n".join(t) + "\n"


def roff_text(s):
    s = s.replace("\\", "\\e").replace("-", "\\-")
    return ("\\&" + s) if s[:1] in ".'" else s


def roff(msgs):
    t = ['.\\" Written by tools/subtest_guide.py; edit it there.']
    for key, title, checks, does, good, bad, time in SUBTESTS:
        t += [".TP", ".B %s" % key, roff_text("%s: %s. Operator: %s. Pass: %s. Fail: %s. "
                                             "Time: %s." % (title_of(title, msgs), checks, does,
                                                            good, bad, time))]
    t += [".PP", "What plottest says, in English:"]
    for name, line in msgs:
        t += [".TP", roff_text(line), roff_text(MEANINGS[name])]
    t += [".PP", roff_text("The line status bits (60 is an idle line, E0 a reply that never "
                           "came):")]
    for bit, printed, meaning in BITS:
        t += [".TP", ".B %s" % bit, roff_text("%s: %s" % (printed, meaning))]
    return "\n".join(t) + "\n"


def javascript():
    rows = ",\n".join('  "%s": "%s: %s. %s."' % (key, key, checks, does[0].upper() + does[1:])
                      for key, _t, checks, does, _g, _b, _time in SUBTESTS)
    return "const GUIDE = {\n" + rows.replace("\\", "\\\\") + "\n};\n"


def between(text, begin, end, new):
    i = text.index(begin) + len(begin)
    j = text.index(end, i)
    return text[:i] + "\n" + new + text[j:]


def all_texts():
    src = (ROOT / "plottest/texts.h").read_text(encoding="utf-8")
    return src[src.index("kTextSource ="):]


def main():
    msgs = messages()
    missing = [n for n, _ in msgs if n not in MEANINGS]
    if missing:
        sys.exit("tools/subtest_guide.py: no meaning for " + ", ".join(missing))
    # The prose quotes plottest in its own letters: every Cyrillic word of it is one of the
    # texts' (a lookalike typed by mistake would not be found).
    texts = all_texts()
    prose = " ".join(" ".join(row) for row in SUBTESTS) + " ".join(MEANINGS.values())
    prose += " ".join(p for _b, p, _m in BITS)
    strays = sorted({w for w in re.findall(r"[\u0400-\u04ff]+", prose) if w not in texts})
    if strays:
        sys.exit("tools/subtest_guide.py: not in plottest's texts: " + ", ".join(strays))
    files = {
        ROOT / "README.md": ("<!-- subtest guide -->", "<!-- end of the subtest guide -->",
                             markdown(msgs)),
        ROOT / "app/ados.h2m": ("[SUBTEST GUIDE]", "\n[", roff(msgs)),
        ROOT / "app/pa1175sim.h2m": ("[SUBTEST GUIDE]", "\n[", roff(msgs)),
        ROOT / "view/page/bench.js": ("// The subtest guide's rows.", "// End of the guide's rows.",
                                      javascript()),
    }
    stale = []
    for path, (begin, end, new) in files.items():
        old = path.read_text(encoding="utf-8")
        text = between(old, begin, end, new)
        if text != old:
            stale.append(path)
            if "--check" not in sys.argv:
                path.write_text(text, encoding="utf-8")
    if "--check" in sys.argv and stale:
        sys.exit("tools/subtest_guide.py: not as written: " + ", ".join(map(str, stale)))


if __name__ == "__main__":
    main()
