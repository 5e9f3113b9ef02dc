#include <gtest/gtest.h>

#include "processor/QuorelProcessor.h"

TEST (ProcessorContract, answersTheHostsQuestions)
{
    QuorelProcessor p;
    EXPECT_EQ (p.getName(), "Quorel");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (-3), "");
    EXPECT_EQ (p.getLatencySamples(), 0);
}
