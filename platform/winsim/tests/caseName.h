/*
 * caseName.h --
 *
 *    The test name of a parameterised case: its `name` member.
 */

#ifndef WINSIM_TESTS_CASE_NAME_H
#define WINSIM_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
   return std::string(info.param.name);
}

#endif /* WINSIM_TESTS_CASE_NAME_H */
