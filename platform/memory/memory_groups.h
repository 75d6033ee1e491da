// The five service groups of the in-memory machine, each an implementation of one
// interface of platform/services.h over the MachineState it shares with the others.
// MachineState makes one of each; tests reach them through MemoryMachine::Services().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/services.h"

namespace platform::memory {

struct MachineState;

class MemoryFiles final : public FileServices {
public:
    explicit MemoryFiles(MachineState& state) : s(state) {}
    void SetTransferAddress(std::span<uint8_t> area) override;
    ParseResult ParseFileName(std::string_view text, Fcb& fcb) override;
    SearchResult SearchFirst(Fcb& fcb) override;
    SearchResult SearchNext(Fcb& fcb) override;
    SearchResult SearchFirst(ExtendedFcb& fcb) override;
    SearchResult SearchNext(ExtendedFcb& fcb) override;
    FileResult Open(Fcb& fcb) override;
    RecordRead ReadSequential(Fcb& fcb) override;
    FileResult Close(Fcb& fcb) override;
    FileResult Delete(Fcb& fcb) override;
    FileResult Create(Fcb& fcb) override;
    void SetRandomRecordField(Fcb& fcb) override;
    WriteResult RandomBlockWrite(Fcb& fcb, uint16_t count) override;

private:
    MachineState& s;
};

class MemoryConsole final : public Console {
public:
    explicit MemoryConsole(MachineState& state) : s(state) {}
    Io DisplayString(std::string_view textEndingInDollar) override;
    Io DisplayChar(uint8_t c) override;
    KeyRead ReadKeyNoEcho() override;

private:
    MachineState& s;
};

class MemoryPrinter final : public Printer {
public:
    explicit MemoryPrinter(MachineState& state) : s(state) {}
    void WriteChar(uint8_t c) override;
    void WriteChars(std::span<const uint8_t> bytes) override;
    // The room lent is the end of the captured bytes, grown by the size asked for.
    std::span<uint8_t> LendRoom(size_t size) override;
    void PrintLent(size_t used) override;

private:
    MachineState& s;
    size_t lentAt = 0;  // where the room lent begins in the captured bytes
};

class MemoryDrivesAndDate final : public DrivesAndDate {
public:
    explicit MemoryDrivesAndDate(MachineState& state) : s(state) {}
    uint8_t CurrentDrive() override;
    void SelectDisk(uint8_t drive) override;
    Date Today() override;

private:
    MachineState& s;
};

class MemoryEvents final : public Events {
public:
    explicit MemoryEvents(MachineState& state) : s(state) {}
    void CatchDiskErrors() override;
    void CatchCtrlC() override;
    void Terminate(ExitStatus status) override;

private:
    MachineState& s;
};

}  // namespace platform::memory
