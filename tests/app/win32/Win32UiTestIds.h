/*
 * Resource ids for a test dialog and the controls placed on it.
 */
#pragma once

#define IDD_SKIN_TEST 900
#define IDC_T_PUSH 901
/* The three radio ids are consecutive, 911 to 913. */
#define IDC_T_RADIO1 911
#define IDC_T_RADIO2 912
#define IDC_T_RADIO3 913
#define IDC_T_CHECK 921
#define IDC_T_OWNERDRAW 931
#define IDC_T_BARE 941
#define IDC_T_REAL 951
