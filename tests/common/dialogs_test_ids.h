// Control ids of the test dialog templates that the name table has no name for.
#pragma once

#define IDC_TEST_MASKS 5300        // edit control that must read left to right
#define IDC_TEST_DROPDOWN 5301     // CBS_DROPDOWN combo box
#define IDC_TEST_SIMPLE 5302       // CBS_SIMPLE combo box
#define IDC_TEST_DROPDOWNLIST 5303 // CBS_DROPDOWNLIST combo box
