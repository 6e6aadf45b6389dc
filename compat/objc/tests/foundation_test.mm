// The stand-in Foundation/AppKit on GCC's object runtime: what the addons and
// their tests rely on of it.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <stdlib.h>

#include <thread>
#include <type_traits>

// GCC's object runtime keeps its class and selector tables until the process
// ends without freeing them; those are its own, not the stand-in's, leaks.
extern "C" const char *__lsan_default_suppressions() { return "leak:libobjc.so\n"; }

static_assert(std::is_same_v<BOOL, bool>, "BOOL is a C++ bool, as on arm64 macOS");

static int deallocations = 0;

@interface TeskCountedObject : NSObject
@end

@implementation TeskCountedObject
- (void)dealloc {
  ++deallocations;
  [super dealloc];
}
@end

@interface NSObject (TeskNeverImplemented)
- (void)teskNoSuchMethod;
@end

namespace {

TEST(Foundation, ReferenceCountsDecideWhenAnObjectGoes) {
  deallocations = 0;
  TeskCountedObject *object = [[TeskCountedObject alloc] init];
  [object retain];
  EXPECT_EQ([object retainCount], 2u);
  [object release];
  EXPECT_EQ(deallocations, 0);
  [object release];
  EXPECT_EQ(deallocations, 1);
}

TEST(Foundation, PoolsReleaseWhatWasAutoreleasedInThem) {
  deallocations = 0;
  NSAutoreleasePool *outer = [[NSAutoreleasePool alloc] init];
  [[[TeskCountedObject alloc] init] autorelease];
  NSAutoreleasePool *inner = [[NSAutoreleasePool alloc] init];
  [[[TeskCountedObject alloc] init] autorelease];
  [inner drain];
  EXPECT_EQ(deallocations, 1);
  NSAutoreleasePool *forgotten = [[NSAutoreleasePool alloc] init];
  (void)forgotten;
  [[[TeskCountedObject alloc] init] autorelease];
  [outer drain];  // drains the pool left inside it too
  EXPECT_EQ(deallocations, 3);
}

TEST(Foundation, AnUnknownMessageRaisesAnExceptionObject) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  NSObject *object = [[[NSObject alloc] init] autorelease];
  EXPECT_FALSE([object respondsToSelector:@selector(teskNoSuchMethod)]);
  bool caught = false;
  @try {
    [object teskNoSuchMethod];
  } @catch (NSException *exception) {
    caught = [[exception name] isEqualToString:NSInvalidArgumentException] &&
             strstr([[exception reason] UTF8String], "-[NSObject teskNoSuchMethod]") != nullptr;
  }
  EXPECT_TRUE(caught);
  [pool drain];
}

TEST(Foundation, MutableCopiesOfDictionariesAreIndependent) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  const id keys[] = {@"Label", @"ProcessType"};
  const id values[] = {@"ShipIt", @"Background"};
  NSDictionary *original = [NSDictionary dictionaryWithObjects:values forKeys:keys count:2];
  NSMutableDictionary *copy = [[original mutableCopy] autorelease];
  [copy setObject:@"Interactive" forKeyedSubscript:@"ProcessType"];
  [copy setObject:nil forKeyedSubscript:@"Label"];
  EXPECT_TRUE([[original objectForKey:@"ProcessType"] isEqual:@"Background"]);
  EXPECT_EQ([original count], 2u);
  EXPECT_TRUE([[copy objectForKeyedSubscript:@"ProcessType"] isEqual:[NSString stringWithUTF8String:"Interactive"]]);
  EXPECT_EQ([copy objectForKey:@"Label"], nil);
  EXPECT_EQ([copy count], 1u);
  EXPECT_TRUE([copy isKindOfClass:[NSDictionary class]]);
  EXPECT_FALSE([original isKindOfClass:[NSMutableDictionary class]]);
  EXPECT_FALSE([original respondsToSelector:@selector(setObject:forKeyedSubscript:)]);
  [pool drain];
}

TEST(Foundation, StringLengthsCountUtf16Units) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  EXPECT_EQ([@"" length], 0u);
  EXPECT_EQ([[NSString stringWithUTF8String:"k"] length], 1u);
  EXPECT_EQ([[NSString stringWithUTF8String:"\xC3\xA9"] length], 1u);          // é
  EXPECT_EQ([[NSString stringWithUTF8String:"\xF0\x9F\x98\x80"] length], 2u);  // a surrogate pair
  EXPECT_EQ([(NSString *)nil length], 0u);
  [pool drain];
}

TEST(Foundation, ReturnTypesComeInApplesForm) {
  struct Case {
    Method method;
    const char *type;
  } cases[] = {
      {class_getInstanceMethod([NSMenu class], @selector(performKeyEquivalent:)), "B"},
      {class_getInstanceMethod([NSDictionary class], @selector(objectForKey:)), "@"},
      {class_getInstanceMethod([NSEvent class], @selector(modifierFlags)), "Q"},
      {class_getClassMethod([NSThread class], @selector(isMainThread)), "B"},
  };
  for (const Case &c : cases) {
    char *type = method_copyReturnType(c.method);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, c.type);
    free(type);
  }
  EXPECT_EQ(method_getNumberOfArguments(cases[0].method), 3u);
}

// Characters belong to key events; AppKit raises when another event is asked.
TEST(AppKit, OnlyKeyEventsHaveCharacters) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  const struct {
    NSEventType type;
    bool raises;
  } cases[] = {{NSEventTypeKeyDown, false}, {NSEventTypeKeyUp, false}, {NSEventTypeFlagsChanged, true}};
  for (const auto &c : cases) {
    NSEvent *event = [NSEvent keyEventWithType:c.type modifierFlags:NSEventModifierFlagNumericPad
                                    characters:@"k" charactersIgnoringModifiers:@"k"];
    for (SEL property : {@selector(characters), @selector(charactersIgnoringModifiers)}) {
      NSString *answer = nil;
      bool raised = false;
      @try {
        answer = reinterpret_cast<NSString *(*)(id, SEL)>(objc_msg_lookup(event, property))(event, property);
      } @catch (NSException *exception) {
        raised = [[exception name] isEqualToString:NSInternalInconsistencyException];
      }
      EXPECT_EQ(raised, c.raises) << c.type << " " << sel_getName(property);
      EXPECT_EQ(answer != nil && [answer isEqualToString:@"k"], !c.raises) << c.type;
    }
    EXPECT_EQ([event modifierFlags], NSEventModifierFlagNumericPad);
  }
  [pool drain];
}

TEST(Foundation, TheMainThreadIsTheProcessesFirst) {
  EXPECT_TRUE([NSThread isMainThread]);
  bool onOther = true;
  std::thread other([&onOther] { onOther = [NSThread isMainThread]; });
  other.join();
  EXPECT_FALSE(onOther);
}

TEST(Foundation, TheSystemVersionFollowsTheEnvironment) {
  setenv("TESK_COMPAT_OS_VERSION", "27.1.2", 1);
  NSOperatingSystemVersion version = [[NSProcessInfo processInfo] operatingSystemVersion];
  EXPECT_EQ(version.majorVersion, 27);
  EXPECT_EQ(version.minorVersion, 1);
  EXPECT_EQ(version.patchVersion, 2);
  setenv("TESK_COMPAT_OS_VERSION", "not a version", 1);
  version = [[NSProcessInfo processInfo] operatingSystemVersion];
  EXPECT_LT(version.majorVersion, 27);  // the kernel's release number
  EXPECT_GT(version.majorVersion, 0);
  unsetenv("TESK_COMPAT_OS_VERSION");
}

TEST(Foundation, LookupsByNameFindRegisteredClassesOnly) {
  EXPECT_EQ(NSClassFromString(@"NSMenu"), [NSMenu class]);
  EXPECT_EQ(NSClassFromString(@"TeskNoSuchClass"), Nil);
  EXPECT_EQ(NSClassFromString(nil), Nil);
  EXPECT_TRUE(sel_isEqual(NSSelectorFromString(@"map:"), @selector(map:)));
}

}  // namespace
