// The Z80 machine that plays .ay songs: start-up code, interrupts in both
// modes, absolute frame timing, the chip's ports on both machines, and
// skipping HALT giving exactly what stepping through it gives.

#include "tests/support/writers/ay_writer.h"
#include "tunes/ay/machine.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ay_test::Code;
using tunes::Frame;
using tunes::z80::Machine;
using tunes::z80::Stepping;

constexpr std::uint16_t kInit = 0x8000;
constexpr std::uint16_t kInterrupt = 0x8800;
constexpr std::uint16_t kCounter = 0x9000;
constexpr std::uint8_t kNone = tunes::kNoEnvelopeWrite;

// A song of one or two code blocks; the data lives as long as the song.
struct Program {
    Code init{kInit};
    Code interrupt{kInterrupt};
    bool hasInterrupt = false;
    std::uint16_t registerWord = 0;
    std::vector<ay_test::Block> extra;

    tunes::z80::Song Song() const {
        tunes::z80::Song song;
        song.registerWord = registerWord;
        song.stack = 0xF000;
        song.init = kInit;
        song.interrupt = hasInterrupt ? kInterrupt : 0;
        song.blocks.push_back({kInit, init.Bytes()});
        if (hasInterrupt) {
            song.blocks.push_back({kInterrupt, interrupt.Bytes()});
        }
        for (const auto& block : extra) {
            song.blocks.push_back({block.address, block.data});
        }
        return song;
    }
};

std::vector<Frame> RunFrames(const Program& program, std::size_t frames,
                             Stepping stepping = Stepping::SkipHalt) {
    Machine machine(program.Song(), stepping);
    std::vector<Frame> out;
    for (std::size_t k = 0; k < frames; ++k) {
        out.push_back(machine.RunFrame());
    }
    return out;
}

Frame Registers(std::initializer_list<std::pair<int, std::uint8_t>> set, std::uint8_t r13 = kNone) {
    Frame frame{};
    frame[13] = r13;
    for (const auto& [reg, value] : set) {
        frame[static_cast<std::size_t>(reg)] = value;
    }
    return frame;
}

// LD A,(counter); INC A; LD (counter),A; then A to R0.
void CountIntoR0(Code& code) {
    code.LdAFromAddress(kCounter).IncA().LdAddressFromA(kCounter).SpectrumWriteA(0);
}

// Interrupt mode 1 with a routine of its own: init's writes land in frame
// 0 (interrupts are off until it returns), then the routine runs once at
// the start of every frame after.
TEST(AyMachine, InterruptRoutineRunsOnceAFrameAfterInit) {
    Program program;
    program.init.SpectrumWrite(7, 0x38).SpectrumWrite(13, 0x0A).Ret();
    program.hasInterrupt = true;
    CountIntoR0(program.interrupt);
    program.interrupt.Ret();

    const auto frames = RunFrames(program, 6);
    EXPECT_EQ(frames[0], Registers({{7, 0x38}}, 0x0A));
    for (std::size_t k = 1; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k], Registers({{0, static_cast<std::uint8_t>(k)}, {7, 0x38}})) << "frame " << k;
    }
}

// With no interrupt routine the start-up code uses interrupt mode 2: the
// idle bus gives vector 0x03FF, which holds 0xFFFF; the 0x00 there runs on
// into the start-up code at 0x0000, so init is called again every frame.
TEST(AyMachine, InterruptModeTwoWithoutRoutineCallsInitEveryFrame) {
    Program program;
    CountIntoR0(program.init);
    program.init.Ret();

    const auto frames = RunFrames(program, 5);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k], Registers({{0, static_cast<std::uint8_t>(k + 1)}})) << "frame " << k;
    }
}

// A song whose init keeps its own HALT loop: its EI at T 21 comes inside
// frame 0's interrupt window, so the first interrupt (mode 0, the bus's
// 0xFF a RST 38 to EI; RET) is taken at T 29, right after the first HALT.
// R13 written with the same value every frame is reported every frame.
TEST(AyMachine, InitThatNeverReturnsPlaysFromItsOwnHaltLoop) {
    Program program;
    program.init.Ei();
    const std::uint16_t loop = program.init.Here();
    program.init.Halt();
    CountIntoR0(program.init);
    program.init.SpectrumWrite(13, 0x0E).Jp(loop);

    const auto frames = RunFrames(program, 5);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k], Registers({{0, static_cast<std::uint8_t>(k + 1)}}, 0x0E)) << "frame " << k;
    }
}

struct TimingCase {
    std::string name;
    std::uint16_t delayTurns;
    std::size_t firstFrameWithTwo;
};

class AyMachineTiming : public ::testing::TestWithParam<TimingCase> {};

// R0 = 1, a delay, R0 = 2, all in init with interrupts off. The second
// write's OUT ends 124..136 + 26 * turns T-states after T 0 (DI 4, CALL 17,
// two writes of 55, the delay 26 * turns + 5); frame k holds what was
// written before T (k + 1) * 69,888, whatever instruction spans a frame's end.
TEST_P(AyMachineTiming, AWriteLandsInTheFrameOfItsTState) {
    Program program;
    program.init.SpectrumWrite(0, 1).Delay(GetParam().delayTurns).SpectrumWrite(0, 2).Di().Halt();

    const auto frames = RunFrames(program, GetParam().firstFrameWithTwo + 2);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k][0], k < GetParam().firstFrameWithTwo ? 1 : 2) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, AyMachineTiming,
                         ::testing::Values(TimingCase{"just_before_the_end", 2682, 0}, // T 69,856..69,868
                                           TimingCase{"just_after_the_end", 2684, 1},  // T 69,908..69,920
                                           TimingCase{"many_frames_on", 65535, 24}),   // T 1,704,034..
                         [](const auto& info) { return info.param.name; });

struct PortCase {
    std::string name;
    std::function<void(Code&)> code;
    Frame expected;
    bool wroteChip;
    bool cpc;
};

class AyMachinePorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(AyMachinePorts, InitWritesReachFrameZero) {
    const PortCase& c = GetParam();
    Program program;
    c.code(program.init);
    program.init.Ret();

    Machine machine(program.Song());
    EXPECT_EQ(machine.RunFrame(), c.expected);
    EXPECT_EQ(machine.WroteChip(), c.wroteChip);
    EXPECT_EQ(machine.Cpc(), c.cpc);
}

INSTANTIATE_TEST_SUITE_P(
    Spectrum, AyMachinePorts,
    ::testing::Values(
        PortCase{"every_register_masked_to_its_width",
                 [](Code& code) {
                     for (std::uint8_t r = 0; r < 14; ++r) {
                         code.SpectrumWrite(r, 0xFF);
                     }
                 },
                 Frame{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F},
                 true, false},
        // LD BC,FFFD; IN A,(C) after R7 = 2A gives 2A, written to R0.
        PortCase{"select_port_reads_the_selected_register",
                 [](Code& code) { code.SpectrumWrite(7, 0x2A).LdBc(0xFFFD).InAC().SpectrumWriteA(0); },
                 Registers({{0, 0x2A}, {7, 0x2A}}), true, false},
        // Select 16, write 9: nothing; IN A,(C) then gives FF, written to R2.
        PortCase{"select_above_fifteen_selects_nothing",
                 [](Code& code) {
                     code.SpectrumWrite(0, 5).LdBc(0xFFFD).LdA(16).OutCA().Raw({0x06, 0xBF}).LdA(9).OutCA();
                     code.LdBc(0xFFFD).InAC().SpectrumWriteA(2);
                 },
                 Registers({{0, 5}, {2, 0xFF}}), true, false},
        // OUT (FE),A is the beeper; R14 is an I/O port, not sound; 7FFD
        // pages memory on a 128K.
        PortCase{"beeper_io_port_and_paging_are_not_sound",
                 [](Code& code) {
                     code.LdA(0x10).OutNA(0xFE).SpectrumWrite(14, 0x77).LdBc(0x7FFD).LdA(0x07).OutCA();
                 },
                 Registers({}), false, false},
        PortCase{"cpc_ports_latch_select_and_write",
                 [](Code& code) { code.CpcWrite(0, 0x42).CpcWrite(13, 0x03).CpcWrite(8, 0x3F); },
                 Registers({{0, 0x42}, {8, 0x1F}}, 0x03), true, true}),
    [](const auto& info) { return info.param.name; });

// Memory as the song finds it: 0xC9 up to 0x00FF with EI at 0x0038, 0xFF
// up to 0x3FFF, 0x00 above; a block may overwrite 0x0038, and the start-up
// code is written over every block. Registers: the register word, I = 3.
TEST(AyMachine, MemoryAndRegistersAsTheSongFindsThem) {
    Program program;
    program.registerWord = 0x1234;
    program.extra.push_back({0x0000, ay_test::ByteVector(0x3A, 0x00)}); // 0x0000..0x0039, 0x0039 left 0x00
    program.init.SpectrumWriteA(0);                                     // A from AF = 0x1234
    program.init.Raw({0xED, 0x57}).SpectrumWriteA(1);                   // LD A,I
    program.init.Raw({0xDD, 0x7D}).SpectrumWriteA(2);                   // LD A,IXL
    program.init.LdAFromAddress(0x0000).SpectrumWriteA(3);              // DI of the start-up code
    program.init.LdAFromAddress(0x0038).SpectrumWriteA(4);              // the block's 0x00
    program.init.LdAFromAddress(0x003A).SpectrumWriteA(11);             // RET
    program.init.LdAFromAddress(0x3FFF).SpectrumWriteA(12);             // RST 38
    program.init.LdAFromAddress(0x0100).SpectrumWriteA(7);              // RST 38
    program.init.LdAFromAddress(0xFFFF).SpectrumWriteA(6);              // 0x00
    program.init.Ret();

    Machine machine(program.Song());
    EXPECT_EQ(
        machine.RunFrame(),
        Registers(
            {{0, 0x12}, {1, 0x03}, {2, 0x34}, {3, 0x03}, {4, 0x00}, {7, 0xFF}, {11, 0xC9}, {12, 0xFF}}));
    EXPECT_EQ(machine.Memory()[0x0000], 0xF3);
    EXPECT_EQ(machine.Memory()[0x0038], 0x00);
}

// Songs that halt in every way the machine knows, some reading R (which
// counts every HALT cycle) into the chip: skipping the idle cycles gives the
// very frames, CPU and memory that stepping through them gives.
TEST(AyMachine, SkippingHaltEqualsSteppingThroughIt) {
    std::vector<std::pair<std::string, Program>> programs;
    {
        Program p;
        p.init.SpectrumWrite(7, 0x38).Ret();
        p.hasInterrupt = true;
        p.interrupt.LdAFromR().SpectrumWriteA(0).LdAFromR().SpectrumWriteA(2);
        CountIntoR0(p.interrupt);
        p.interrupt.Ret();
        programs.emplace_back("mode_1_reading_r", p);
    }
    {
        Program p;
        p.init.LdAFromR().SpectrumWriteA(4);
        CountIntoR0(p.init);
        p.init.Ret();
        programs.emplace_back("mode_2_reading_r", p);
    }
    {
        Program p;
        p.init.Ei();
        const std::uint16_t loop = p.init.Here();
        p.init.Halt().LdAFromR().SpectrumWriteA(0).Delay(900).LdAFromR().SpectrumWriteA(2).Jp(loop);
        programs.emplace_back("own_halt_loop_with_delays", p);
    }
    {
        Program p;
        // A routine that runs past the interrupt window and into the next
        // frame every other frame.
        p.init.Ret();
        p.hasInterrupt = true;
        p.interrupt.LdAFromAddress(kCounter).IncA().LdAddressFromA(kCounter).Raw({0xE6, 0x01}); // AND 1
        p.interrupt.Raw({0xC8});                                                                // RET Z
        p.interrupt.Delay(2700).LdAFromR().SpectrumWriteA(0).Ret();
        programs.emplace_back("routine_overrunning_its_frame", p);
    }
    {
        Program p;
        p.init.SpectrumWrite(8, 0x0F).LdAFromR().SpectrumWriteA(0).Di().Halt();
        programs.emplace_back("halted_with_interrupts_off", p);
    }
    for (const auto& [name, program] : programs) {
        Machine skipping(program.Song(), Stepping::SkipHalt);
        Machine stepping(program.Song(), Stepping::EveryInstruction);
        for (int k = 0; k < 40; ++k) {
            ASSERT_EQ(skipping.RunFrame(), stepping.RunFrame()) << name << ", frame " << k;
            ASSERT_EQ(skipping.CpuState(), stepping.CpuState()) << name << ", frame " << k;
            ASSERT_EQ(skipping.Memory(), stepping.Memory()) << name << ", frame " << k;
        }
    }
}

} // namespace
