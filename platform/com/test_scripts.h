// Registry scripts of the test class, written as a server's REGISTRY resources are.
#pragma once

namespace platform::com::testing {

inline constexpr char16_t kTestAppIdScript[] = uR"(HKCR
{
	NoRemove AppID
	{
		'{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}' = s 'ComTestServer'
		'ComTestServer.EXE'
		{
			val AppID = s '{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}'
		}
	}
})";

inline constexpr char16_t kTestClassScript[] = uR"(HKCR
{
	ComTest.TestCalc.1 = s 'TestCalc Class'
	{
		CLSID = s '{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E01}'
	}
	ComTest.TestCalc = s 'TestCalc Class'
	{
		CLSID = s '{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E01}'
		CurVer = s 'ComTest.TestCalc.1'
	}
	NoRemove CLSID
	{
		ForceRemove {5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E01} = s 'TestCalc Class'
		{
			ProgID = s 'ComTest.TestCalc.1'
			VersionIndependentProgID = s 'ComTest.TestCalc'
			ForceRemove 'Programmable'
			LocalServer32 = s '%MODULE%'
			val AppID = s '{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}'
			'TypeLib' = s '{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E04}'
		}
	}
})";

}  // namespace platform::com::testing
