/*
 * caseTable.h --
 *
 *    Tables of named cases: a fixture run once per case record, each case named by its
 *    `name` field in the test's name.
 */

#ifndef HALLIX_TESTS_CASE_TABLE_H
#define HALLIX_TESTS_CASE_TABLE_H

#include <gtest/gtest.h>

#include <string>

/* A fixture taking one case record of a table. */
template <typename Fixture, typename Case>
class CaseTable : public Fixture, public ::testing::WithParamInterface<Case> {};

/* The test name of a case: its `name` field. */
struct CaseName {
   template <typename Case>
   std::string operator()(const ::testing::TestParamInfo<Case> &info) const
   {
      return info.param.name;
   }
};

#endif /* HALLIX_TESTS_CASE_TABLE_H */
