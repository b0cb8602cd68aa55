// The page language hook: the language tag ("zh-CN" for Chinese, else the code), re-rendering the
// view after every language change.
import { useSyncExternalStore } from 'react';
import { currentLangTag, onLangChange } from './texts';

export function useLangTag(): string {
  return useSyncExternalStore(onLangChange, currentLangTag, currentLangTag);
}
