// The signed-in user's coin balance as a small badge.
import { useAuthStore } from '../../stores/useAuthStore';

export interface CoinBadgeProps {
  size?: 'sm' | 'md' | 'lg';
  showLabel?: boolean;
  className?: string;
}

const NUMBER_SIZE = { sm: 'text-xs', md: 'text-sm', lg: 'text-lg font-bold' } as const;

/** The cached coin balance of the signed-in user; pages refresh it, the badge never fetches. */
export function CoinBadge({ size = 'md', showLabel = true, className = '' }: CoinBadgeProps) {
  const coins = useAuthStore((s) => s.user?.goldCoins) ?? 0;
  return (
    <span
      className={`inline-flex items-center gap-1 rounded-full bg-amber-500/10 px-2.5 py-1 text-amber-400 ${className}`}
      data-testid="coin-badge"
    >
      <span aria-hidden="true">⚡</span>
      <span className={NUMBER_SIZE[size]}>{coins.toLocaleString()}</span>
      {showLabel && size !== 'sm' && <span className="text-xs">金币</span>}
    </span>
  );
}
