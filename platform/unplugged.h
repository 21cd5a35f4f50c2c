// What a call through a board interface does when the program plugged no board
// in: it fails as each interface says, and the first such call of each interface
// says so, through the hook the module registers (its trace), else on standard
// error.
#pragma once

enum class BoardInterface { Board, Can, Spi, Gpio, Periph, Timer, Count };

// Reports, once per interface, that nothing is plugged in behind it.
void platformReportUnplugged(BoardInterface which);
// Called with the text of each report ("board interface SPI: nothing plugged in\n"); null: stderr.
void platformSetUnpluggedHook(void (*hook)(const char* text));
