#pragma once

// The operator texts as the operator reads them, written in UTF-8; the compiler stores them as
// ISO 8859-5 and counts their lengths. Mind the lookalikes, which the tests check: the banner's
// "TECT PA1175" is Latin, the tally's "ТЕСТ РА1175" Cyrillic, and each placeholder is the Latin
// X or Y or the Cyrillic Х that its text has.

#include <array>
#include <cstdint>
#include <string_view>

#include "machine/iso8859_5.h"

namespace plottest {

enum class Msg : std::uint8_t {
    banner,
    standardModePrompt,
    standardList1,
    standardList2,
    channelPrompt,
    speedMenu1,
    speedMenu2,
    parityMenu,
    stopBitsMenu,
    lengthMenu,
    checksumPrompt,
    stopOnErrorPrompt,
    errorLimitPrompt,
    cyclicPrompt,
    repeatsPrompt,
    syntaxError,
    tally,
    lineInitError,
    subtestPrompt,
    subtestList1,
    subtestList2,
    subtestList3,
    subtestList4,
    subtestList5,
    lowSpeed,
    lineHelp,
    modeHelp,
    replyHelp1,
    replyHelp2,
    rCodes1,
    rCodes2,
    otherCodes1,
    otherCodes2,
    codesHeading,
    codes08And09,
    outputError,
    inputError,
    mismatch,
    noAnswer,
    bitLines1,
    bitLines2,
    bitLines3,
    title1,
    title2,
    title3,
    title4,
    manualStatePrompt,
    subtest2Refused,
    noChecksumControl,
    lineTesting,
    noSyntaxControl,
    title5,
    sensorFailure5,
    title6,
    sensorFailure6,
    title7,
    sensorFailure7,
    title8,
    sensorFailure8,
    title9,
    titleA,
    titleB,
    titleC,
    titleD,
    titleE,
    count
};

inline constexpr std::array<std::u8string_view, static_cast<std::size_t>(Msg::count)> kTextSource =
    {
        // banner
        u8"\n\r*****TECT PA1175 (BEPC. 1.0)*****\n\r",
        // standardModePrompt
        u8"\n\rСТАНДАРТНЫЙ РЕЖИМ ВЫПОЛНЕНИЯ?(?/Y/N):[Y]",
        // standardList1
        u8"\n\r      ПАРАМЕТРЫ СТАНДАРТНОГО РЕЖИМА:\n\r"
        u8" - НОМЕР КАНАЛА - 01;\n\r"
        u8" - СКОРОСТЬ ПЕРЕДАЧИ - 2400 БОД;\n\r"
        u8" - OTСУТСТВИЕ ПАРИТЕТА;\n\r"
        u8" - ОДИН СТОПБИТ;",
        // standardList2
        u8"\n\r - ДЛИНА 7 БИТ;\n\r"
        u8" - БЕЗ ФОРМИРОВАНИЯ КОНТРОЛЬНОЙ СУММЫ;\n\r"
        u8" - БЕЗ ОСТАНОВА ПО ОШИБКЕ;\n\r"
        u8" - ВЫПОЛНИТЬ 1 РАЗ;",
        // channelPrompt
        u8"\n\rНОМЕР КАНАЛА?(0-9):[1]",
        // speedMenu1
        u8"\n\r     СКОРОСТЬ ПЕРЕДАЧИ В БОДАХ:[5]\n\r"
        u8"    50...................0\n\r"
        u8"   100...................1\n\r"
        u8"   200...................2\n\r"
        u8"   600...................3",
        // speedMenu2
        u8"\n\r  1200...................4\n\r"
        u8"  2400...................5\n\r"
        u8"  4800...................6\n\r"
        u8"  9600...................7\n\r"
        u8"  ?......................",
        // parityMenu
        u8"\r\n      ПАРИТЕТ:[0] \n\r"
        u8"  НЕТ ПАРИТЕТА...........0\n\r"
        u8"  НЕЧЕТНОСТЬ.............1\n\r"
        u8"  ЧЕТНОСТЬ...............3\n\r"
        u8"  ?......................",
        // stopBitsMenu
        u8"\r\n      СТОПБИТ:[1]\r\n"
        u8"  1-СТОПБИТ..............1\r\n"
        u8"  2-СТОПБИТA.............2\n\r"
        u8"  ?......................",
        // lengthMenu
        u8"\r\nДЛИНА ПЕРЕДАВАЕМЫХ БАЙТОВ:[2]\r\n"
        u8"  7-БИТ..................2\r\n"
        u8"  8-БИТ..................3\n\r"
        u8"  ?......................",
        // checksumPrompt
        u8"\r\nФОРМИРОВАТЬ КОНТРОЛЬНУЮ СУММУ?(Y/N):[N]",
        // stopOnErrorPrompt
        u8"\r\nТРЕБУЕТСЯ ОСТАНОВ ПО ОШИБКЕ?(Y/N):[N]",
        // errorLimitPrompt
        u8"\r\nВВЕДИТЕ ЧИСЛО ОШИБОК ДО ОСТАНОВА(ХХ):[99]",
        // cyclicPrompt
        u8"\r\nЦИКЛИЧЕСКАЯ РАБОТА?(Y/N):[N]",
        // repeatsPrompt
        u8"\r\nВВЕДИТЕ ЧИСЛО ПОВТОРЕНИЙ(ХХ):",
        // syntaxError
        u8"\r\nСИНТАКСИЧЕСКАЯ ОШИБКА. ПОВТОРИТЕ ВВОД.",
        // tally
        u8"\r\nТЕСТ РА1175 ЗАВЕРШЕН. ОШИБОК=XХХ, ЦИКЛОВ=YYY\r\n",
        // lineInitError
        u8"\r\nОШИБКА ЛИНИИ ПРИ ИНИЦИАЛИЗАЦИИ. СОСТОЯНИЕ ЛИНИИ=ХХ",
        // subtestPrompt
        u8"\r\nВВЕДИТЕ ТИП ПОДТЕСТА(?/1/2/3/4/5/6/7/8/9/A/B/C/D/E/K):[E]",
        // subtestList1
        u8"\r\n    ТЕСТ РА1175 ВКЛЮЧАЕТ:\r\n"
        u8" ? - ВЫВОД НА ЭКРАН НАЗВАНИЯ ПОДТЕСТОВ\r\n"
        u8" 1 - ПРОВЕРКА УСТРОЙСТВА В СОСТОЯНИИ \"РУЧН-КОМП\"",
        // subtestList2
        u8"\r\n 2 - ПРОВЕРКА МАССИВА С НЕВЕРНОЙ КОНТРОЛЬНОЙ СУММОЙ\r\n"
        u8" 3 - ПРОВЕРКА ПРЕРЫВАНИЯ\r\n"
        u8" 4 - ПРОВЕРКА СИНТАКСИСА КОМАНД",
        // subtestList3
        u8"\r\n 5 - ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА - Х\r\n"
        u8" 6 - ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА + У\r\n"
        u8" 7 - ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА - Y",
        // subtestList4
        u8"\r\n 8 - ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА + Y\r\n"
        u8" 9 - ВЫЧЕРЧИВАНИЕ РАМКИ\r\n"
        u8" A - ПРОВЕРКА ПОВТОРЯЕМОСТИ ЗАПИСИ\r\n"
        u8" B - ВЫЧЕРЧИВАНИЕ МАТРИЦЫ",
        // subtestList5
        u8"\r\n C - КРУГОВАЯ ИНТЕРПОЛЯЦИЯ\r\n"
        u8" D - ВЫВОД АЛФАВИТНО-ЦИФРОВОЙ ИНФОРМАЦИИ\r\n"
        u8" E - ПОЛНАЯ ПРОВЕРКА УСТРОЙСТВА\r\n"
        u8" K - ВЫХОД В АДОС",
        // lowSpeed
        u8"\r\nУСТАНОВИТЕ ПОНИЖЕННУЮ СКОРОСТЬ, НАЖМИТЕ <ВВОД>",
        // lineHelp
        u8"\n\r    ПРОВЕРИТЬ:\n\r"
        u8"\n\r- ГОТОВНОСТЬ УСТРОЙСТВА;\n\r"
        u8"- СОСТОЯНИЕ ПОДКЛЮЧЕНИЯ УСТРОЙСТВА К КАНАЛУ;\n\r"
        u8"- ЗАГРУЖЕН ЛИ ФАЙЛ K_SRV7",
        // modeHelp
        u8"\r\nПЕРЕВЕДИТЕ УСТРОЙСТВО В \"КОМПЛЕКС\"",
        // replyHelp1
        u8"\n\rПРОИЗОШЛО ИСКАЖЕНИЕ ИЛИ ПОТЕРЯ ДАННЫХ.\n\r"
        u8"    ПРОВЕРИТЬ:\n\r"
        u8"\n\r-СОСТОЯНИЕ ПОДКЛЮЧЕНИЯ УСТРОЙСТВА К КАНАЛУ;",
        // replyHelp2
        u8"\n\r-KAБЕЛЬ ДЛЯ ПОДКЛЮЧЕНИЯ УСТРОЙСТВА;\n\r"
        u8"-СООТВЕТСТВИЕ МИКРОПЕРЕКЮЧАТЕЛЕЙ БЭ РА1175/0010\n\r"
        u8"     ПАРАМЕТРАМ ЛИНИИ.",
        // rCodes1
        u8"\n\r01 - ОШИБКА ЛИНИИ, ПОТЕРЯ ДАННЫХ;\n\r"
        u8"02 - ОШИБКА ЛИНИИ, ИСКАЖЕНИЕ ФОРМАТА;\n\r"
        u8"03 - ОШИБКА ЛИНИИ, КОНТРОЛЬ ПО ЧЕТНОСТИ;",
        // rCodes2
        u8"\n\r05 - НЕ СОВПАДЕНИЕ КОНТРОЛЬНОЙ СУММЫ БЛОКА;\n\r"
        u8"06 - ПОТЕРЯ НАЧАЛА БЛОКА;\n\r"
        u8"07 - ПРИНЯТ НЕ ПОЛНЫЙ БЛОК ДАННЫХ;",
        // otherCodes1
        u8"\n\r0A - ОШИБКА ТРАНСЛЯЦИИ (НЕСУЩЕСТВУЮЩИЙ КОД ОПЕРАЦИИ);\n\r"
        u8"0B - ОШИБКА ТРАНСЛЯЦИИ (НЕ ВЕРНЫ ОПЕРАНДЫ);\n\r"
        u8"0С - ОШИБКА В СИНТАКСИСЕ КОМАНД;",
        // otherCodes2
        u8"\n\r0D - НЕ ВЕРНО ЗАДАН НОМЕР ПИШУЩЕГО ЭЛЕМЕНТА В КОМАНДЕ;\n\r"
        u8"0Е - НАЕЗД НА КОНЦЕВИК;\n\r"
        u8"10 - ОШИБКА ПРИ СМЕНЕ ПИШУЩЕГО ЭЛЕМЕНТА",
        // codesHeading
        u8"\n\rУТОЧНЯЮЩИЕ КОДЫ ОШИБОК НА ПАНЕЛИ УСТРОЙСТВА:",
        // codes08And09
        u8"\n\r08 - БЛОК ДАННЫХ БОЛЬШЕ МАКСИМАЛЬНО ДОПУСТИМОГО\n\r"
        u8"     (ЕСТЬ КОД КОНЦА БЛОКА);\n\r"
        u8"09 - БЛОК ДАННЫХ БОЛЬШЕ МАКСИМАЛЬНО ДОПУСТИМОГО\n\r"
        u8"     (НЕТ КОДА КОНЦА БЛОКА);",
        // outputError
        u8"\r\nОШИБКА ПРИ ВЫВОДЕ. СОСТОЯНИЕ ЛИНИИ=ХX",
        // inputError
        u8"\r\nОШИБКА ПРИ ВВОДЕ.  СОСТОЯНИЕ ЛИНИИ=ХХ",
        // mismatch
        u8"\r\nНЕСРАВНЕНИЕ БАЙТОВ. ЭТАЛОН=ХХХХ, ПОЛУЧЕНО=YYYY",
        // noAnswer
        u8"\n\r СДЕЛАЙТЕ УСТРОЙСТВО ГОТОВЫМ К РАБОТЕ",
        // bitLines1
        u8"\r\nБИТ7 = Х   -     ТАЙМАУТ (ОБЩАЯ ОШИБКА)\r\n"
        u8"БИТ6 = Х   -     КОНЕЦ ПЕРЕДАЧИ\r\n"
        u8"БИТ5 = Х   -     ГОТОВ К ПЕРЕДАЧЕ",
        // bitLines2
        u8"\r\nБИТ4 = Х   -     АВАРИЯ КАНАЛА\r\n"
        u8"БИТ3 = Х   -     ОШИБКА ПО СТОПБИТУ\r\n"
        u8"БИТ2 = Х   -     ОШИБКА ПО ПАРИТЕТУ",
        // bitLines3
        u8"\r\nБИТ1 = Х   -     ОШИБКА ПО ПЕРЕПОЛНЕНИЮ\r\n"
        u8"БИТ0 = Х   -     ГОТОВ К ПРИЕМУ",
        // title1
        u8"\r\n ПРОВЕРКА УСТРОЙСТВА В СОСТОЯНИИ \"РУЧН-КОМП\"",
        // title2
        u8"\r\n ПРОВЕРКА МАССИВА С НЕВЕРНОЙ КОНТРОЛЬНОЙ СУММОЙ",
        // title3
        u8"\r\n ПРОВЕРКА ПРЕРЫВАНИЯ",
        // title4
        u8"\r\n ПРОВЕРКА СИНТАКСИСА КОМАНД",
        // manualStatePrompt
        u8"\r\nПЕРЕВЕДИТЕ УСТРОЙСТВО В СОСТОЯНИЕ \"РУЧН\", А ЗАТЕМ \"КОМП\". \r\n"
        u8"НАЖМИТЕ <ВВОД> ",
        // subtest2Refused
        u8"\r\nПОДТЕСТ ЗАПРЕЩЕН, ЗАДАН РЕЖИМ БЕЗ КОНТРОЛЬНОЙ СУММЫ",
        // noChecksumControl
        u8"\r\nНЕТ КОТРОЛЯ ПО КОНТРОЛЬНОЙ СУММЕ",
        // lineTesting
        u8"\r\nВЫПОЛНЯЕТСЯ ТЕСТИРОВАНИЕ ЛИНИИ",
        // noSyntaxControl
        u8"\r\nНЕТ КОНТРОЛЯ СИНТАКСИСА КОМАНД",
        // title5
        u8"\r\n ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА - Х",
        // sensorFailure5
        u8"\r\nНЕТ СРАБАТЫВАНИЯ ДАТЧИКА - Х",
        // title6
        u8"\r\n ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА + X",
        // sensorFailure6
        u8"\r\nНЕТ СРАБАТЫВАНИЯ ДАТЧИКА + Х",
        // title7
        u8"\r\n ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА - Y",
        // sensorFailure7
        u8"\r\nНЕТ СРАБАТЫВАНИЯ ДАТЧИКА - Y",
        // title8
        u8"\r\n ПРОВЕРКА СРАБАТЫВАНИЯ ДАТЧИКА + Y",
        // sensorFailure8
        u8"\r\nНЕТ СРАБАТЫВАНИЯ ДАТЧИКА + Y",
        // title9
        u8"\r\n ВЫЧЕРЧИВАНИЕ РАМКИ",
        // titleA
        u8"\r\n ПРОВЕРКА ПОВТОРЯЕМОСТИ ЗАПИСИ",
        // titleB
        u8"\r\n ВЫЧЕРЧИВАНИЕ МАТРИЦЫ",
        // titleC
        u8"\r\n КРУГОВАЯ ИНТЕРПОЛЯЦИЯ",
        // titleD
        u8"\r\n ВЫВОД АЛФАВИТНО-ЦИФРОВОЙ ИНФОРМАЦИИ",
        // titleE
        u8"\r\n ПОЛНАЯ ПРОВЕРКА УСТРОЙСТВА",
};

inline constexpr auto kTextTable =
    machine::iso8859_5::table<machine::iso8859_5::totalLength(kTextSource)>(kTextSource);
inline constexpr std::array<std::string_view, static_cast<std::size_t>(Msg::count)> kTexts =
    kTextTable.views();

// A placeholder: the characters of a text that are filled in right before it is printed.
struct Slot {
    Msg message;
    std::uint16_t at;
    std::uint16_t width;
};

// The slot of `width` characters right after `marker` in the text of `m`; each of its
// characters must be a placeholder letter.
consteval Slot slotAfter(Msg m, std::u8string_view marker, std::uint16_t width) {
    const auto i = static_cast<std::size_t>(m);
    const std::size_t at = machine::iso8859_5::after(kTextSource[i], marker);
    if (at == std::u8string_view::npos || at + width > kTexts[i].size()) throw "no such slot";
    for (std::size_t k = at; k < at + width; ++k) {
        const auto c = static_cast<std::uint8_t>(kTexts[i][k]);
        if (c != 'X' && c != 'Y' && c != 0xC5) throw "not a placeholder";
    }
    return {m, static_cast<std::uint16_t>(at), width};
}

namespace slot {
inline constexpr Slot tallyErrors = slotAfter(Msg::tally, u8"ОШИБОК=", 3);
inline constexpr Slot tallyCycles = slotAfter(Msg::tally, u8"ЦИКЛОВ=", 3);
inline constexpr Slot mismatchReference = slotAfter(Msg::mismatch, u8"ЭТАЛОН=", 4);
inline constexpr Slot mismatchReceived = slotAfter(Msg::mismatch, u8"ПОЛУЧЕНО=", 4);
inline constexpr Slot lineInitStatus = slotAfter(Msg::lineInitError, u8"ЛИНИИ=", 2);
inline constexpr Slot outputStatus = slotAfter(Msg::outputError, u8"ЛИНИИ=", 2);
inline constexpr Slot inputStatus = slotAfter(Msg::inputError, u8"ЛИНИИ=", 2);
// Each line of the bit report: its value, counted from the CR LF that starts the line.
inline constexpr std::uint16_t kBitValueAt = 9;
}  // namespace slot

// The test's name in the image header, Latin letters only.
inline constexpr std::string_view kTestName = "TECT PA1175";
// The name of subtest 1; the others differ in the seventh character.
inline constexpr std::string_view kFirstSubtestName = "TECTA 1 PA1175";

}  // namespace plottest
